#include "ir_common/axis/axis_tag.h"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "base/overloaded.h"
#include "ir_common/axis/axis_numbers.h"

namespace korvane {

// ---------------------------------------------------------------------------
// Labels

void hash_value(FxHasher& h, const CowStr& s) { h.write_str(s.view()); }

void kv_write(Writer& w, const CowStr& s) { w.write_string(s.view()); }

bool kv_read(Reader& r, CowStr& s) {
  std::string text;
  if (!r.read_string(text)) return false;
  s = CowStr(std::move(text));
  return true;
}

CowStr index_to_cow_str(uint64_t index) {
  static constexpr std::string_view kDigits = "0123456789";
  if (index < 10) return CowStr::borrowed(kDigits.substr(index, 1));
  return CowStr(fmt::format("{}", index));
}

std::string AxisTagLabel::base() const {
  const std::string_view t = text();
  return std::string(t.substr(0, t.find('/')));
}

bool AxisTagLabel::is_fw_pair(const AxisTagLabel& a, const AxisTagLabel& b) {
  const std::string_view x = a.text();
  const std::string_view y = b.text();
  if (x.size() < 2 || y.size() < 2) return false;
  if (a.base() != b.base()) return false;
  return (x.ends_with("/f") && y.ends_with("/w")) || (x.ends_with("/w") && y.ends_with("/f"));
}

std::string AxisTagLabel::join(const AxisTagLabel& a, const AxisTagLabel& b) {
  return fmt::format("{}+{}", a.text(), b.text());
}

void hash_value(FxHasher& h, const SparseAxis& a) {
  hash_value(h, a.symbol);
  h.write_u64(a.valid_length);
  h.write_u64(a.stride);
}

std::strong_ordering operator<=>(const LabelSymbolicStride& a, const LabelSymbolicStride& b) {
  if (auto c = a.label <=> b.label; c != 0) return c;
  return SymExpr::cmp(a.stride, b.stride);
}

std::string_view anonymous_axis_kind_text(AnonymousAxisKind kind) {
  static constexpr std::array<std::string_view, 23> kTexts = {
      "SPLIT",
      "CHIP",
      "CL",
      "P",
      "H",
      "T",
      "merge_range",
      "from_tagged_shape",
      "self_projection",
      "gather",
      "set_conversion",
      "fill_padding_last_axis",
      "fill_padding_last_axis_valid_count_axis",
      "align_up",
      "dma",
      "dma_tail",
      "reshape",
      "broadcast",
      "dummy",
      "slice",
      "cluster_scatter",
      "chip_scatter",
      "trivial",
  };
  return kTexts[enum_index(kind)];
}

// ---------------------------------------------------------------------------
// Construction

AxisTag AxisTag::label_symbolic_stride(AxisTagLabel label, SymExpr stride) {
  return AxisTag(LabelSymbolicStride{korvane::LabelSymbolicStride{std::move(label), std::move(stride)}});
}

AxisTag AxisTag::mod_skewed(AxisTagLabel label, uint64_t stride, AxisTagSize skewing_axis) {
  return AxisTag(ModSkewedLabelStride(std::move(label), stride, std::move(skewing_axis)));
}

AxisTag AxisTag::sparse(SparseAxis sparse_axis, AxisTagLabel label, uint64_t stride) {
  return AxisTag(SparseLabelStride(
      korvane::SparseLabelStride{std::move(sparse_axis), std::move(label), stride}));
}

AxisTag AxisTag::from_label(std::string_view label) {
  return label_stride(AxisTagLabel::owned(label), 1);
}

AxisTag AxisTag::from_label_stride(AxisTagLabel label, uint64_t stride) {
  return from_label_stride(std::move(label), axis_detail::sym_from_u64(stride));
}

AxisTag AxisTag::from_label_stride(AxisTagLabel label, SymExpr stride) {
  if (Result<uint64_t> n = stride.as_usize()) return label_stride(std::move(label), *n);
  return label_symbolic_stride(std::move(label), std::move(stride));
}

AxisTag AxisTag::from_index(uint64_t index, uint64_t stride) {
  return from_label_stride(AxisTagLabel::from_index(index), stride);
}

AxisTag AxisTag::from_index(uint64_t index, SymExpr stride) {
  return from_label_stride(AxisTagLabel::from_index(index), std::move(stride));
}

AxisTag AxisTag::anonymous(AnonymousAxisKind kind, uint64_t n) {
  return label_stride(AxisTagLabel(fmt::format("anonym{}({})", anonymous_axis_kind_text(kind), n)), 1);
}

// ---------------------------------------------------------------------------
// Queries

bool AxisTag::is_labelled() const { return get_label() != nullptr; }

const AxisTagLabel* AxisTag::get_label() const {
  return std::visit(Overloaded{
                        [](const LabelStride& v) -> const AxisTagLabel* { return &v.label; },
                        [](const ModSkewedLabelStride& v) -> const AxisTagLabel* { return &v.label; },
                        [](const LabelSymbolicStride& v) -> const AxisTagLabel* { return &v.inner.label; },
                        [](const SparseLabelStride& v) -> const AxisTagLabel* { return &v.inner->label; },
                        [](const auto&) -> const AxisTagLabel* { return nullptr; },
                    },
                    value);
}

AxisTagLabel AxisTag::label() const {
  const AxisTagLabel* l = get_label();
  if (!l) panic_unwrap_none();
  return *l;
}

bool AxisTag::has_label(std::string_view text) const {
  const AxisTagLabel* l = get_label();
  return l && l->text() == text;
}

bool AxisTag::is_partial_sum() const {
  const AxisTagLabel* l = get_label();
  return l && l->text().starts_with("PartialSum");
}

std::optional<uint64_t> AxisTag::get_stride() const {
  return std::visit(Overloaded{
                        [](const LabelStride& v) -> std::optional<uint64_t> { return v.stride; },
                        [](const ModSkewedLabelStride& v) -> std::optional<uint64_t> { return v.stride; },
                        [](const SparseLabelStride& v) -> std::optional<uint64_t> { return v.inner->stride; },
                        [](const auto&) -> std::optional<uint64_t> { return std::nullopt; },
                    },
                    value);
}

uint64_t AxisTag::stride() const {
  return unwrap(get_stride());
}

uint64_t& AxisTag::stride_mut() {
  if (auto* v = std::get_if<LabelStride>(&value)) return v->stride;
  if (auto* v = std::get_if<ModSkewedLabelStride>(&value)) return v->stride;
  if (auto* v = std::get_if<SparseLabelStride>(&value)) return v->inner->stride;
  panic_unwrap_none();
}

std::optional<SymExpr> AxisTag::symbolic_stride() const {
  if (const auto* v = std::get_if<LabelSymbolicStride>(&value)) return v->inner.stride;
  if (std::optional<uint64_t> s = get_stride()) return axis_detail::sym_from_u64(*s);
  return std::nullopt;
}

const korvane::SparseLabelStride* AxisTag::get_sparse() const {
  if (const auto* v = std::get_if<SparseLabelStride>(&value)) return &*v->inner;
  return nullptr;
}

namespace {

// The label of a LabelStride or SparseLabelStride tag.
const AxisTagLabel* plain_or_sparse_label(const AxisTag& t) {
  if (const auto* v = std::get_if<AxisTag::LabelStride>(&t.value)) return &v->label;
  if (const auto* v = std::get_if<AxisTag::SparseLabelStride>(&t.value)) return &v->inner->label;
  return nullptr;
}

}  // namespace

bool AxisTag::base_label_eq(const AxisTag& a, const AxisTag& b) {
  if (a == b) return true;
  const AxisTagLabel* la = plain_or_sparse_label(a);
  const AxisTagLabel* lb = plain_or_sparse_label(b);
  return la && lb && la->base() == lb->base();
}

bool AxisTag::label_eq(const AxisTag& a, const AxisTag& b) {
  if (a == b) return true;
  const AxisTagLabel* la = plain_or_sparse_label(a);
  const AxisTagLabel* lb = plain_or_sparse_label(b);
  return la && lb && la->text() == lb->text();
}

// ---------------------------------------------------------------------------
// Derived tags and changes

std::optional<AxisTag> AxisTag::with_stride(uint64_t stride) const {
  return std::visit(
      Overloaded{
          [&](const LabelStride& v) -> std::optional<AxisTag> { return label_stride(v.label, stride); },
          [&](const ModSkewedLabelStride& v) -> std::optional<AxisTag> {
            return mod_skewed(v.label, stride, *v.skewing_axis);
          },
          [&](const LabelSymbolicStride& v) -> std::optional<AxisTag> {
            return label_symbolic_stride(v.inner.label, axis_detail::sym_from_u64(stride));
          },
          [&](const SparseLabelStride& v) -> std::optional<AxisTag> {
            return sparse(v.inner->sparse_axis, v.inner->label, stride);
          },
          [](const auto&) -> std::optional<AxisTag> { return std::nullopt; },
      },
      value);
}

AxisTag AxisTag::base_label_tag() const {
  return std::visit(Overloaded{
                        [](const LabelStride& v) { return label_stride(AxisTagLabel(v.label.base()), 1); },
                        [](const LabelSymbolicStride& v) {
                          return label_symbolic_stride(AxisTagLabel(v.inner.label.base()), SymExpr(1));
                        },
                        [](const SparseLabelStride& v) {
                          return sparse(v.inner->sparse_axis, AxisTagLabel(v.inner->label.base()), 1);
                        },
                        [this](const auto&) { return *this; },
                    },
                    value);
}

void AxisTag::skew(AxisTagSize skewing_axis) {
  AxisTagLabel l = label();
  const uint64_t s = stride_or_one();
  *this = mod_skewed(std::move(l), s, std::move(skewing_axis));
}

void AxisTag::set_label(AxisTagLabel label) {
  std::visit(Overloaded{
                 [&](LabelStride& v) { v.label = std::move(label); },
                 [&](ModSkewedLabelStride& v) { v.label = std::move(label); },
                 [&](LabelSymbolicStride& v) { v.inner.label = std::move(label); },
                 [&](SparseLabelStride& v) { v.inner->label = std::move(label); },
                 [](auto&) { panic_unreachable(); },
             },
             value);
}

void AxisTag::rename_label(const std::map<std::string, AxisTagLabel, std::less<>>& renames) {
  if (renames.empty()) return;
  const AxisTagLabel* l = get_label();
  if (!l) return;
  auto it = renames.find(l->text());
  if (it == renames.end()) return;
  set_label(it->second);
}

Result<AxisTag> AxisTag::specialize(const IntBindings& bindings) const {
  const auto* v = std::get_if<LabelSymbolicStride>(&value);
  if (!v) return *this;
  uint64_t stride = KV_TRY(v->inner.stride.substitute(bindings).try_into_usize());
  return label_stride(v->inner.label, stride);
}

std::optional<AxisTag> merged_label_piece(std::string_view piece) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!piece.empty() && is_space(piece.front())) piece.remove_prefix(1);
  while (!piece.empty() && is_space(piece.back())) piece.remove_suffix(1);
  const size_t us = piece.find('_');
  if (us == std::string_view::npos) return std::nullopt;
  const std::string_view label = piece.substr(0, us);
  std::string_view rest = piece.substr(us + 1);
  rest = rest.substr(0, rest.find('_'));
  rest = rest.substr(0, rest.find(':'));
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  for (char c : rest)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t stride = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), stride);
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return AxisTag::label_stride(AxisTagLabel::owned(label), stride);
}

std::vector<AxisTag> AxisTag::split_merged_label() const {
  if (stride_or_one() != 1) return {*this};
  const AxisTagLabel l = label();
  std::string_view text = l.text();
  if (text.empty() || text.front() != '[') return {*this};
  auto is_bracket = [](char c) { return c == '[' || c == ']'; };
  while (!text.empty() && is_bracket(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_bracket(text.back())) text.remove_suffix(1);
  std::vector<AxisTag> out;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string_view piece =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (std::optional<AxisTag> t = merged_label_piece(piece)) out.push_back(std::move(*t));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (out.empty()) return {*this};
  return out;
}

std::optional<AxisTag> AxisTag::merge(const AxisTag& a, const AxisTag& b) {
  if (a.is_none()) return b;
  if (b.is_none()) return a;
  if (const auto* x = std::get_if<LabelStride>(&a.value)) {
    const auto* y = std::get_if<LabelStride>(&b.value);
    if (!y) return std::nullopt;
    if (x->label == y->label) return label_stride(x->label, std::min(x->stride, y->stride));
    if (x->stride == y->stride && AxisTagLabel::is_fw_pair(x->label, y->label))
      return label_stride(AxisTagLabel(AxisTagLabel::join(x->label, y->label)), x->stride);
    return std::nullopt;
  }
  if (const auto* x = std::get_if<SparseLabelStride>(&a.value)) {
    const auto* y = std::get_if<SparseLabelStride>(&b.value);
    if (!y) return std::nullopt;
    const korvane::SparseLabelStride& p = *x->inner;
    const korvane::SparseLabelStride& q = *y->inner;
    if (p.label == q.label && p.sparse_axis.symbol == q.sparse_axis.symbol &&
        p.sparse_axis.valid_length == q.sparse_axis.valid_length &&
        p.sparse_axis.stride == q.sparse_axis.stride)
      return sparse(p.sparse_axis, p.label, std::min(p.stride, q.stride));
    return std::nullopt;
  }
  if (a.is_broadcast() && b.is_broadcast()) return broadcast();
  if (a.is_dummy() && b.is_dummy()) return dummy();
  return std::nullopt;
}

AxisTag AxisTag::merged(const AxisTag& a, const AxisTag& b) {
  return unwrap(merge(a, b));
}

AxisTag AxisTag::split_by(uint64_t k) const {
  if (const auto* v = std::get_if<LabelStride>(&value)) return label_stride(v->label, v->stride * k);
  if (const auto* v = std::get_if<SparseLabelStride>(&value))
    return sparse(v->inner->sparse_axis, v->inner->label, v->inner->stride * k);
  return *this;
}

std::pair<AxisTag, AxisTag> AxisTag::split_tags(uint64_t k) const { return {split_by(k), *this}; }

// ---------------------------------------------------------------------------
// Text, equality, order, hash

std::string AxisTag::to_string() const { return fmt::format("{}", *this); }

bool operator==(const AxisTag& a, const AxisTag& b) {
  if (a.value.index() != b.value.index()) return false;
  return std::visit(
      Overloaded{
          [&](const AxisTag::LabelStride& x) {
            const auto& y = std::get<AxisTag::LabelStride>(b.value);
            return x.label == y.label && x.stride == y.stride;
          },
          [&](const AxisTag::ModSkewedLabelStride& x) {
            const auto& y = std::get<AxisTag::ModSkewedLabelStride>(b.value);
            return x.label == y.label && x.stride == y.stride && *x.skewing_axis == *y.skewing_axis;
          },
          [&](const AxisTag::LabelSymbolicStride& x) {
            return x.inner == std::get<AxisTag::LabelSymbolicStride>(b.value).inner;
          },
          [&](const AxisTag::SparseLabelStride& x) {
            return *x.inner == *std::get<AxisTag::SparseLabelStride>(b.value).inner;
          },
          [](const auto&) { return true; },
      },
      a.value);
}

std::strong_ordering operator<=>(const AxisTag& a, const AxisTag& b) {
  if (auto c = a.value.index() <=> b.value.index(); c != 0) return c;
  return std::visit(
      Overloaded{
          [&](const AxisTag::LabelStride& x) -> std::strong_ordering {
            const auto& y = std::get<AxisTag::LabelStride>(b.value);
            if (auto c = x.label <=> y.label; c != 0) return c;
            return x.stride <=> y.stride;
          },
          [&](const AxisTag::ModSkewedLabelStride& x) -> std::strong_ordering {
            const auto& y = std::get<AxisTag::ModSkewedLabelStride>(b.value);
            if (auto c = x.label <=> y.label; c != 0) return c;
            if (auto c = x.stride <=> y.stride; c != 0) return c;
            return *x.skewing_axis <=> *y.skewing_axis;
          },
          [&](const AxisTag::LabelSymbolicStride& x) -> std::strong_ordering {
            return x.inner <=> std::get<AxisTag::LabelSymbolicStride>(b.value).inner;
          },
          [&](const AxisTag::SparseLabelStride& x) -> std::strong_ordering {
            return *x.inner <=> *std::get<AxisTag::SparseLabelStride>(b.value).inner;
          },
          [](const auto&) -> std::strong_ordering { return std::strong_ordering::equal; },
      },
      a.value);
}

void hash_value(FxHasher& h, const AxisTag& t) {
  h.write_u64(t.value.index());
  std::visit(Overloaded{
                 [&](const AxisTag::LabelStride& v) {
                   hash_value(h, v.label);
                   h.write_u64(v.stride);
                 },
                 [&](const AxisTag::ModSkewedLabelStride& v) {
                   hash_value(h, v.label);
                   h.write_u64(v.stride);
                   hash_value(h, *v.skewing_axis);
                 },
                 [&](const AxisTag::LabelSymbolicStride& v) {
                   hash_value(h, v.inner.label);
                   hash_value(h, v.inner.stride);
                 },
                 [&](const AxisTag::SparseLabelStride& v) {
                   hash_value(h, v.inner->sparse_axis);
                   hash_value(h, v.inner->label);
                   h.write_u64(v.inner->stride);
                 },
                 [](const auto&) {},
             },
             t.value);
}

bool labels_sorted(std::span<const AxisTag> tags) {
  for (size_t i = 1; i < tags.size(); ++i) {
    const AxisTagLabel a = tags[i - 1].label();
    const AxisTagLabel b = tags[i].label();
    if (b.text() < a.text()) return false;
  }
  return true;
}

std::string fmt_tag_entry(const AxisTag& tag, std::string_view value_text) {
  return fmt::format("*{}{{_{}}} -> {}", tag.label().text(), tag.stride_or_one(), value_text);
}

// ---------------------------------------------------------------------------
// Stored forms of the owned parts

namespace {

// Tags nest one level per skewing axis. The text forms bound the nesting
// through their decoders; the compact form has no such bound, so the reader
// keeps its own, well below what the stack holds. Every walk over a tag
// (copy, comparison, printing, hashing, destruction) recurses once per level,
// so a tag that was read can also be processed.
constexpr int MAX_SKEW_READ_DEPTH = 1024;
thread_local int skew_read_depth = 0;

struct SkewDepthGuard {
  SkewDepthGuard() { ++skew_read_depth; }
  ~SkewDepthGuard() { --skew_read_depth; }
  SkewDepthGuard(const SkewDepthGuard&) = delete;
  SkewDepthGuard& operator=(const SkewDepthGuard&) = delete;
};

}  // namespace

void kv_write(Writer& w, const Box<AxisTagSize>& b) { write_value(w, *b); }

bool kv_read(Reader& r, Box<AxisTagSize>& b) {
  if (skew_read_depth >= MAX_SKEW_READ_DEPTH) return r.fail("recursion limit exceeded");
  const SkewDepthGuard guard;
  AxisTagSize v;
  if (!read_value(r, v)) return false;
  b = Box<AxisTagSize>(std::move(v));
  return true;
}

void kv_write(Writer& w, const Box<SparseLabelStride>& b) { write_value(w, *b); }

bool kv_read(Reader& r, Box<SparseLabelStride>& b) {
  SparseLabelStride v;
  if (!read_value(r, v)) return false;
  b = Box<SparseLabelStride>(std::move(v));
  return true;
}

}  // namespace korvane

fmt::format_context::iterator fmt::formatter<korvane::SparseAxis>::format(const korvane::SparseAxis& a,
                                                                         fmt::format_context& ctx) const {
  if (a.stride == 1) return fmt::format_to(ctx.out(), "{}", a.symbol.text());
  return fmt::format_to(ctx.out(), "{}/{}", a.symbol.text(), a.stride);
}

fmt::format_context::iterator fmt::formatter<korvane::AxisTag>::format(const korvane::AxisTag& t,
                                                                      fmt::format_context& ctx) const {
  using korvane::AxisTag;
  using korvane::Overloaded;
  return std::visit(
      Overloaded{
          [&](const AxisTag::None&) { return fmt::format_to(ctx.out(), "None"); },
          [&](const AxisTag::LabelStride& v) {
            return fmt::format_to(ctx.out(), "{}_{}", v.label.text(), v.stride);
          },
          [&](const AxisTag::ModSkewedLabelStride& v) {
            if (v.label.text() == "#") return fmt::format_to(ctx.out(), "(+%{})", *v.skewing_axis);
            return fmt::format_to(ctx.out(), "{}_{}(+%{})", v.label.text(), v.stride, *v.skewing_axis);
          },
          [&](const AxisTag::LabelSymbolicStride& v) {
            return fmt::format_to(ctx.out(), "sym_{}_{}", v.inner.label.text(), v.inner.stride);
          },
          [&](const AxisTag::SparseLabelStride& v) {
            return fmt::format_to(ctx.out(), "{}${}_{}", v.inner->sparse_axis, v.inner->label.text(),
                                  v.inner->stride);
          },
          [&](const AxisTag::Broadcast&) { return fmt::format_to(ctx.out(), "Broadcast"); },
          [&](const AxisTag::Dummy&) { return fmt::format_to(ctx.out(), "Dummy"); },
      },
      t.value);
}

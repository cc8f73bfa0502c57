// Axis tags: the identity of an axis of a shape (its label and the step one
// position of the axis means in the label's index space, or one of the
// special identities), and the tagged-axis records built from them.
//
// A logical axis (a label) may be split into several physical axes: a
// `LabelStride` axis labelled C with stride 4 and size 8 covers the logical
// positions 0, 4, ..., 28 of C. The tag stride counts logical positions; the
// `stride` of an `AxisTagSizeStride` counts memory elements.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/core.h>

#include "base/error.h"
#include "base/fxhash.h"
#include "ir_common/symbolic/sym_expr.h"
#include "serde/enum.h"
#include "serde/serde.h"

namespace korvane {

// ---------------------------------------------------------------------------
// Labels

// Text held either as a reference to text that lives for the whole run (no
// allocation; copies copy the reference) or as an owned string. Compared,
// ordered and hashed by its bytes only, never by how it is held.
class CowStr {
 public:
  // The empty text, borrowed.
  CowStr() = default;
  explicit CowStr(std::string owned) : v_(std::move(owned)) {}
  // `text` must outlive every copy (a literal or other static text).
  static CowStr borrowed(std::string_view text) {
    CowStr s;
    s.v_ = text;
    return s;
  }

  std::string_view view() const {
    if (const auto* s = std::get_if<std::string>(&v_)) return *s;
    return std::get<std::string_view>(v_);
  }
  bool is_borrowed() const { return std::holds_alternative<std::string_view>(v_); }
  std::string to_string() const { return std::string(view()); }

  friend bool operator==(const CowStr& a, const CowStr& b) { return a.view() == b.view(); }
  // Byte-wise, a proper prefix first.
  friend std::strong_ordering operator<=>(const CowStr& a, const CowStr& b) {
    return a.view().compare(b.view()) <=> 0;
  }

 private:
  std::variant<std::string_view, std::string> v_;
};

void hash_value(FxHasher& h, const CowStr& s);
// Stored as a plain string.
void kv_write(Writer& w, const CowStr& s);
bool kv_read(Reader& r, CowStr& s);

// The decimal text of an axis position: positions 0 to 9 borrow a static
// digit, larger ones are owned text.
CowStr index_to_cow_str(uint64_t index);

// The label of an axis. Text conventions the compiler relies on:
//  - "[a_1:4, b_2:8]": merged axes (label "_" stride, up to any ":");
//  - "x/f": the base of a label is its text up to the first "/";
//  - "x/f" and "x/w": two halves of one axis, joined as "x/f+x/w";
//  - "PartialSum...": a partial-sum axis;
//  - "anonym<kind>(n)": an anonymous axis;
//  - "#": displayed in a short form;
//  - decimal digits: an axis given by its position.
struct AxisTagLabel {
  CowStr inner;

  AxisTagLabel() = default;
  explicit AxisTagLabel(CowStr text) : inner(std::move(text)) {}
  // Owned; the string is moved in.
  explicit AxisTagLabel(std::string owned) : inner(std::move(owned)) {}
  // A literal is borrowed.
  template <size_t N>
  AxisTagLabel(const char (&literal)[N])  // NOLINT: implicit by design
      : inner(CowStr::borrowed(std::string_view(literal, N - 1))) {}

  static AxisTagLabel from_static(std::string_view text) {
    return AxisTagLabel(CowStr::borrowed(text));
  }
  static AxisTagLabel owned(std::string_view text) { return AxisTagLabel(std::string(text)); }
  static AxisTagLabel from_index(uint64_t index) { return AxisTagLabel(index_to_cow_str(index)); }

  std::string_view text() const { return inner.view(); }
  bool is_static() const { return inner.is_borrowed(); }

  // Owned copy of the text before the first "/" (the whole text without one).
  std::string base() const;
  // Both bases equal, one label ends in "/f" and the other in "/w".
  static bool is_fw_pair(const AxisTagLabel& a, const AxisTagLabel& b);
  // "a+b".
  static std::string join(const AxisTagLabel& a, const AxisTagLabel& b);

  friend bool operator==(const AxisTagLabel& a, const AxisTagLabel& b) = default;
  friend std::strong_ordering operator<=>(const AxisTagLabel& a, const AxisTagLabel& b) = default;
};
KV_RECORD(AxisTagLabel, inner);
inline void hash_value(FxHasher& h, const AxisTagLabel& l) { hash_value(h, l.inner); }

// The name of a sparse axis; held and compared like a label, but a type of
// its own.
struct SparseAxisSymbol {
  CowStr inner;

  SparseAxisSymbol() = default;
  explicit SparseAxisSymbol(CowStr text) : inner(std::move(text)) {}
  explicit SparseAxisSymbol(std::string owned) : inner(std::move(owned)) {}
  template <size_t N>
  SparseAxisSymbol(const char (&literal)[N])  // NOLINT: implicit by design
      : inner(CowStr::borrowed(std::string_view(literal, N - 1))) {}

  std::string_view text() const { return inner.view(); }

  friend bool operator==(const SparseAxisSymbol& a, const SparseAxisSymbol& b) = default;
  friend std::strong_ordering operator<=>(const SparseAxisSymbol& a, const SparseAxisSymbol& b) = default;
};
KV_RECORD(SparseAxisSymbol, inner);
inline void hash_value(FxHasher& h, const SparseAxisSymbol& s) { hash_value(h, s.inner); }

// The sparse axis a `SparseLabelStride` tag walks.
struct SparseAxis {
  SparseAxisSymbol symbol;
  uint64_t valid_length = 0;
  uint64_t stride = 0;

  friend bool operator==(const SparseAxis& a, const SparseAxis& b) = default;
  friend std::strong_ordering operator<=>(const SparseAxis& a, const SparseAxis& b) = default;
};
KV_RECORD(SparseAxis, symbol, valid_length, stride);
void hash_value(FxHasher& h, const SparseAxis& a);

// ---------------------------------------------------------------------------
// Tags

template <class S>
struct GenericAxisTagSize;
using AxisTagSize = GenericAxisTagSize<uint64_t>;
using DynamicAxisTagSize = GenericAxisTagSize<SymExpr>;

// The record of a labelled axis with a symbolic stride.
struct LabelSymbolicStride {
  AxisTagLabel label;
  SymExpr stride;

  friend bool operator==(const LabelSymbolicStride& a, const LabelSymbolicStride& b) = default;
  friend std::strong_ordering operator<=>(const LabelSymbolicStride& a, const LabelSymbolicStride& b);
};
KV_RECORD(LabelSymbolicStride, label, stride);

// The record of a labelled axis over a sparse axis.
struct SparseLabelStride {
  SparseAxis sparse_axis;
  AxisTagLabel label;
  uint64_t stride = 0;

  friend bool operator==(const SparseLabelStride& a, const SparseLabelStride& b) = default;
  friend std::strong_ordering operator<=>(const SparseLabelStride& a, const SparseLabelStride& b) = default;
};
KV_RECORD(SparseLabelStride, sparse_axis, label, stride);

// The kinds of anonymous axes; `anonymous_axis_kind_text` gives the text
// written into their labels.
KV_ENUM(AnonymousAxisKind, Split, Chip, Cl, P, H, T, MergeRange, FromTaggedShape, SelfProjection,
        Gather, SetConversion, FillPaddingLastAxis, FillPaddingLastAxisValidCountAxis, AlignUp, Dma,
        DmaTail, Reshape, Broadcast, Dummy, Slice, ClusterScatter, ChipScatter, Trivial);
// "SPLIT", "CHIP", "CL", "P", "H", "T", "merge_range", ... "trivial".
std::string_view anonymous_axis_kind_text(AnonymousAxisKind kind);

class AxisTag {
 public:
  struct None {};
  struct LabelStride {
    AxisTagLabel label;
    uint64_t stride = 0;
  };
  struct ModSkewedLabelStride {
    AxisTagLabel label;
    uint64_t stride = 0;
    Box<AxisTagSize> skewing_axis;

    ModSkewedLabelStride();
    ModSkewedLabelStride(AxisTagLabel label, uint64_t stride, AxisTagSize skewing_axis);
  };
  struct LabelSymbolicStride {
    korvane::LabelSymbolicStride inner;
  };
  struct SparseLabelStride {
    Box<korvane::SparseLabelStride> inner;

    SparseLabelStride();
    explicit SparseLabelStride(korvane::SparseLabelStride record);
  };
  struct Broadcast {};
  struct Dummy {};

  // The order is the variant index of every stored form and the first key of
  // the order of tags: never reorder.
  using Variant = std::variant<None, LabelStride, ModSkewedLabelStride, LabelSymbolicStride,
                               SparseLabelStride, Broadcast, Dummy>;
  Variant value;

  AxisTag() = default;
  AxisTag(None v) : value(v) {}  // NOLINT: implicit by design
  AxisTag(LabelStride v) : value(std::move(v)) {}  // NOLINT
  AxisTag(ModSkewedLabelStride v) : value(std::move(v)) {}  // NOLINT
  AxisTag(LabelSymbolicStride v) : value(std::move(v)) {}  // NOLINT
  AxisTag(SparseLabelStride v) : value(std::move(v)) {}  // NOLINT
  AxisTag(Broadcast v) : value(v) {}  // NOLINT
  AxisTag(Dummy v) : value(v) {}  // NOLINT

  // --- Construction ---

  static AxisTag none() { return AxisTag(None{}); }
  static AxisTag broadcast() { return AxisTag(Broadcast{}); }
  static AxisTag dummy() { return AxisTag(Dummy{}); }
  // `LabelStride` as given.
  static AxisTag label_stride(AxisTagLabel label, uint64_t stride) {
    return AxisTag(LabelStride{std::move(label), stride});
  }
  // `LabelSymbolicStride` as given (no check that the stride is symbolic).
  static AxisTag label_symbolic_stride(AxisTagLabel label, SymExpr stride);
  static AxisTag mod_skewed(AxisTagLabel label, uint64_t stride, AxisTagSize skewing_axis);
  // `SparseLabelStride` holding a new record of the three.
  static AxisTag sparse(SparseAxis sparse_axis, AxisTagLabel label, uint64_t stride);
  // `LabelStride` with an owned copy of the text and stride 1.
  static AxisTag from_label(std::string_view label);
  // `LabelStride` when the stride is a non-negative integer constant,
  // `LabelSymbolicStride` otherwise. An unsigned stride above 2^63 - 1
  // stops.
  static AxisTag from_label_stride(AxisTagLabel label, uint64_t stride);
  static AxisTag from_label_stride(AxisTagLabel label, SymExpr stride);
  // As from_label_stride with the position's decimal text as label.
  static AxisTag from_index(uint64_t index, uint64_t stride);
  static AxisTag from_index(uint64_t index, SymExpr stride);
  // `LabelStride` stride 1 labelled "anonym{kind text}({n})".
  static AxisTag anonymous(AnonymousAxisKind kind, uint64_t n);

  // --- Queries ---

  size_t index() const { return value.index(); }
  bool is_none() const { return std::holds_alternative<None>(value); }
  bool is_broadcast() const { return std::holds_alternative<Broadcast>(value); }
  bool is_dummy() const { return std::holds_alternative<Dummy>(value); }
  bool is_label_stride() const { return std::holds_alternative<LabelStride>(value); }
  bool is_mod_skewed() const { return std::holds_alternative<ModSkewedLabelStride>(value); }
  bool is_label_symbolic_stride() const { return std::holds_alternative<LabelSymbolicStride>(value); }
  bool is_sparse() const { return std::holds_alternative<SparseLabelStride>(value); }
  // LabelStride, ModSkewedLabelStride, LabelSymbolicStride, SparseLabelStride.
  bool is_labelled() const;

  // The label of a labelled tag, else none.
  const AxisTagLabel* get_label() const;
  // A copy of the label; stops for an unlabelled tag.
  AxisTagLabel label() const;
  // Labelled and its label text equals `text`.
  bool has_label(std::string_view text) const;
  // Labelled and its label starts with "PartialSum".
  bool is_partial_sum() const;

  // The integer stride of LabelStride, ModSkewedLabelStride and
  // SparseLabelStride (the record's), else none.
  std::optional<uint64_t> get_stride() const;
  // As get_stride; stops for the other kinds.
  uint64_t stride() const;
  uint64_t& stride_mut();
  uint64_t stride_or_one() const { return get_stride().value_or(1); }
  uint64_t stride_or_zero() const { return get_stride().value_or(0); }
  // The integer stride as a constant, the symbolic stride as a copy, or none.
  std::optional<SymExpr> symbolic_stride() const;

  // The sparse record of a SparseLabelStride, else none.
  const korvane::SparseLabelStride* get_sparse() const;

  // Equal tags, or both LabelStride/SparseLabelStride (any combination) with
  // equal label bases.
  static bool base_label_eq(const AxisTag& a, const AxisTag& b);
  // Equal tags, or both LabelStride/SparseLabelStride (any combination) with
  // equal label texts.
  static bool label_eq(const AxisTag& a, const AxisTag& b);

  // --- Derived tags and changes ---

  // The tag with its stride replaced (a constant for LabelSymbolicStride);
  // none for the unlabelled kinds.
  std::optional<AxisTag> with_stride(uint64_t stride) const;
  // Label cut to its base and stride 1 for LabelStride, LabelSymbolicStride
  // and SparseLabelStride; an unchanged copy for the others.
  AxisTag base_label_tag() const;
  // Becomes ModSkewedLabelStride with the old label, the old stride or 1, and
  // `skewing_axis`; stops for an unlabelled tag.
  void skew(AxisTagSize skewing_axis);
  void into_mod_skewed(AxisTagSize skewing_axis);
  // Replaces the label of a labelled tag; stops for an unlabelled one.
  void set_label(AxisTagLabel label);
  // A labelled tag whose label text is a key gets a copy of the mapped label.
  void rename_label(const std::map<std::string, AxisTagLabel, std::less<>>& renames);
  // LabelSymbolicStride: the bindings substituted into the stride, which
  // must then be an unsigned constant (gives LabelStride); others unchanged.
  Result<AxisTag> specialize(const IntBindings& bindings) const;
  // The tags of a merged label "[a_1:4, b_2:8]" (tag stride 1 only), else a
  // list holding a copy of the tag.
  std::vector<AxisTag> split_merged_label() const;
  // The tag of two axes combined into one, or none.
  static std::optional<AxisTag> merge(const AxisTag& a, const AxisTag& b);
  // As merge; stops when the tags do not merge.
  static AxisTag merged(const AxisTag& a, const AxisTag& b);
  // The outer tag of a split by `k`: the stride times k for LabelStride and
  // SparseLabelStride (the record's), a copy for the others.
  AxisTag split_by(uint64_t k) const;
  // (outer, inner) of a split by `k`; the inner tag is a copy.
  std::pair<AxisTag, AxisTag> split_tags(uint64_t k) const;

  // The text form: "None", "h_64", "w_2(+%h_1=3)", "sym_n_x", "s$k_1",
  // "Broadcast", "Dummy".
  std::string to_string() const;

  friend bool operator==(const AxisTag& a, const AxisTag& b);
  // Variant index first, then the fields in declaration order.
  friend std::strong_ordering operator<=>(const AxisTag& a, const AxisTag& b);
};
KV_RECORD(AxisTag::LabelStride, label, stride);
KV_RECORD(AxisTag::ModSkewedLabelStride, label, stride, skewing_axis);
KV_RECORD(AxisTag::LabelSymbolicStride, inner);
KV_RECORD(AxisTag::SparseLabelStride, inner);
KV_VARIANT(AxisTag, value, None, LabelStride, ModSkewedLabelStride, LabelSymbolicStride,
           SparseLabelStride, Broadcast, Dummy);
void hash_value(FxHasher& h, const AxisTag& t);

// True when the labels never decrease (byte-wise) along the list; stops at a
// tag without label.
bool labels_sorted(std::span<const AxisTag> tags);

// One piece of a merged label, "a_4:16": the text before the first "_" as
// label, the unsigned number after it (up to any ":") as stride. None when a
// part is missing or does not read.
std::optional<AxisTag> merged_label_piece(std::string_view piece);

// "*{label}{_{stride or 1}} -> {value}", the item text of maps keyed by tags.
std::string fmt_tag_entry(const AxisTag& tag, std::string_view value_text);

// ---------------------------------------------------------------------------
// Tagged axes

// A tagged axis: a tag and a size (unsigned in `AxisTagSize`, symbolic in
// `DynamicAxisTagSize`). Displayed "{tag}={size}" (the dynamic form:
// `DynamicAxisTagSize::to_dyn_string`).
template <class S>
struct GenericAxisTagSize {
  AxisTag tag;
  S size{};

  friend bool operator==(const GenericAxisTagSize& a, const GenericAxisTagSize& b) = default;
};

template <>
struct GenericAxisTagSize<uint64_t> {
  AxisTag tag;
  uint64_t size = 0;

  // A tagged axis with the tag of AxisTag::from_label_stride.
  static AxisTagSize from_label_stride(AxisTagLabel label, uint64_t stride, uint64_t size);
  static AxisTagSize from_label_stride(AxisTagLabel label, SymExpr stride, uint64_t size);

  // The axis becomes the inner part (size k) and the outer part (size / k,
  // tag of AxisTag::split_tags) is returned; none (and nothing changes) when
  // k does not divide the size. k = 0 stops.
  std::optional<AxisTagSize> split(uint64_t k);
  // The axis as a product of prime factors up to `limit` (and a cofactor),
  // innermost first.
  std::vector<AxisTagSize> factorize(uint64_t limit, bool ascending) const;
  // The common grid of two interleaving LabelStride axes of one label.
  static std::optional<AxisTagSize> overlap(const AxisTagSize& a, const AxisTagSize& b);
  // a without b: [outer, inner] without the parts of size 1; none when b
  // does not carve out of a.
  static std::optional<std::vector<AxisTagSize>> subtract(const AxisTagSize& a, const AxisTagSize& b);
  // The remainders of this axis around `a` (both LabelStride, one label):
  // [outer, inner], or none.
  std::optional<std::vector<AxisTagSize>> split_around(const AxisTagSize& a) const;
  // The size as a constant; a size above 2^63 - 1 stops.
  DynamicAxisTagSize to_dynamic() const;

  std::string to_string() const;

  friend bool operator==(const AxisTagSize& a, const AxisTagSize& b) = default;
  friend std::strong_ordering operator<=>(const AxisTagSize& a, const AxisTagSize& b) = default;
};

template <>
struct GenericAxisTagSize<SymExpr> {
  AxisTag tag;
  SymExpr size;

  // Substitutes the symbols in a symbolic stride (a constant result gives
  // LabelStride; a negative one stops) and in the size.
  void substitute(const IntBindings& bindings);

  // "{tag}={size}".
  std::string to_string() const;
  // "dyn_={size}" when the label is exactly "#", else "dyn_{tag}={size}";
  // stops for an unlabelled tag.
  std::string to_dyn_string() const;

  friend bool operator==(const DynamicAxisTagSize& a, const DynamicAxisTagSize& b) = default;
};

KV_RECORD(AxisTagSize, tag, size);
KV_RECORD_OPTIONS(AxisTagSize, .name = "GenericAxisTagSize");
KV_RECORD(DynamicAxisTagSize, tag, size);
KV_RECORD_OPTIONS(DynamicAxisTagSize, .name = "GenericAxisTagSize");
void hash_value(FxHasher& h, const AxisTagSize& a);

// Appends one AxisTagSize per (label, size) pair, tagged LabelStride stride 1.
void axis_tag_sizes_from_labels(std::vector<AxisTagSize>& axes,
                                std::span<const std::pair<std::string_view, uint64_t>> labels);

// One axis of a strided layout: a tag, a number of positions and the memory
// step between neighbouring positions, in elements. Displayed
// "{tag}={size}:{stride}".
struct AxisTagSizeStride {
  AxisTag tag;
  uint64_t size = 0;
  int64_t stride = 0;

  // Memory stride x factor, size / factor (exact; else stops with "failed to
  // stride_exact").
  void stride_exact(uint64_t factor);
  // Memory stride x factor, size rounded up.
  void stride_ceil(uint64_t factor);
  // Size (size - 1) x factor + 1, memory stride / factor.
  void dilate(uint64_t factor);
  // The axis keeps size k; returns the outer axis (tag split by k, size /
  // k, memory stride x k), or none when k does not divide the size.
  std::optional<AxisTagSizeStride> split(uint64_t k);
  // As split with the outer size rounded up.
  AxisTagSizeStride split_ceil(uint64_t k);
  // (outer, inner) with the outer size rounded up; the tag needs an integer
  // stride.
  std::pair<AxisTagSizeStride, AxisTagSizeStride> split_padded(uint64_t k) const;
  // Size `new_size`, memory stride 0.
  void broadcast_at(uint64_t elem_index, uint64_t new_size);
  // `outer` continues this axis in memory and in the label's index space.
  bool can_merge(const AxisTagSizeStride& outer) const;
  // Takes in `outer` when can_merge and the merged size is at most `limit`.
  bool absorb_outer(const AxisTagSizeStride& outer, uint64_t limit);
  // Takes in the other half of an f/w pair with the same memory stride.
  bool absorb_fw(const AxisTagSizeStride& other);
  // The axis on the common grid of both.
  std::optional<AxisTagSizeStride> align_to(const AxisTagSizeStride& other) &&;
  // The memory stride is a multiple of the configured sram_access_width.
  bool is_sram_access_aligned() const;
  // [outer, target, inner] (or [outer, inner] with `two_pieces`) around the
  // target axis, or none.
  std::optional<std::vector<AxisTagSizeStride>> split_around(const AxisTagSize& target,
                                                             bool two_pieces) const;
  // Outer (size sa*na/eb, stride eb) and inner (size sb/sa, stride sa)
  // records of this axis around `inner` (equal tags), or none.
  std::optional<std::pair<AxisTagSizeStride, AxisTagSizeStride>> carve(
      const AxisTagSizeStride& inner) const;
  // The memory stride becomes the LabelStride tag stride.
  std::optional<AxisTagSize> fold_stride() const;

  std::string to_string() const;

  friend bool operator==(const AxisTagSizeStride& a, const AxisTagSizeStride& b) = default;
};
KV_RECORD(AxisTagSizeStride, tag, size, stride);
void hash_value(FxHasher& h, const AxisTagSizeStride& a);

// The strided axis with symbolic size and stride. Displayed
// "{tag}=(size: {size}, stride: {stride})".
struct DynamicAxisTagSizeStride {
  AxisTag tag;
  SymExpr size;
  SymExpr stride;

  std::string to_string() const;

  friend bool operator==(const DynamicAxisTagSizeStride& a, const DynamicAxisTagSizeStride& b) = default;
};
KV_RECORD(DynamicAxisTagSizeStride, tag, size, stride);

// Replaces positions start..end of `axes` by their merged run (see
// AxisTagSizeStride::can_merge); `limit` defaults to 65535.
void merge_axis_range(std::vector<AxisTagSizeStride>& axes, size_t start, size_t end, bool merge,
                      bool keep_unit, std::optional<uint64_t> limit = std::nullopt);

// ---------------------------------------------------------------------------
// Inline definitions that need the complete records

inline AxisTag::ModSkewedLabelStride::ModSkewedLabelStride() : skewing_axis(AxisTagSize{}) {}
inline AxisTag::ModSkewedLabelStride::ModSkewedLabelStride(AxisTagLabel l, uint64_t s,
                                                           AxisTagSize axis)
    : label(std::move(l)), stride(s), skewing_axis(std::move(axis)) {}
inline void AxisTag::into_mod_skewed(AxisTagSize skewing_axis) { skew(std::move(skewing_axis)); }
inline AxisTag::SparseLabelStride::SparseLabelStride() : inner(korvane::SparseLabelStride{}) {}
inline AxisTag::SparseLabelStride::SparseLabelStride(korvane::SparseLabelStride record)
    : inner(std::move(record)) {}

// Box<T> is stored as the T it holds.
void kv_write(Writer& w, const Box<AxisTagSize>& b);
bool kv_read(Reader& r, Box<AxisTagSize>& b);
void kv_write(Writer& w, const Box<SparseLabelStride>& b);
bool kv_read(Reader& r, Box<SparseLabelStride>& b);

}  // namespace korvane

template <>
struct fmt::formatter<korvane::AxisTagLabel> : fmt::formatter<std::string_view> {
  auto format(const korvane::AxisTagLabel& l, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(l.text(), ctx);
  }
};
template <>
struct fmt::formatter<korvane::SparseAxisSymbol> : fmt::formatter<std::string_view> {
  auto format(const korvane::SparseAxisSymbol& s, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(s.text(), ctx);
  }
};
// "{symbol}" or "{symbol}/{stride}" when the stride differs from 1.
template <>
struct fmt::formatter<korvane::SparseAxis> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const korvane::SparseAxis& a, fmt::format_context& ctx) const;
};
template <>
struct fmt::formatter<korvane::AxisTag> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const korvane::AxisTag& t, fmt::format_context& ctx) const;
};
template <>
struct fmt::formatter<korvane::AxisTagSize> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const korvane::AxisTagSize& a, fmt::format_context& ctx) const;
};
template <>
struct fmt::formatter<korvane::DynamicAxisTagSize> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const korvane::DynamicAxisTagSize& a,
                                       fmt::format_context& ctx) const;
};
template <>
struct fmt::formatter<korvane::AxisTagSizeStride> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const korvane::AxisTagSizeStride& a,
                                       fmt::format_context& ctx) const;
};
template <>
struct fmt::formatter<korvane::DynamicAxisTagSizeStride> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const korvane::DynamicAxisTagSizeStride& a,
                                       fmt::format_context& ctx) const;
};

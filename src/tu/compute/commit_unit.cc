// Construction, verification, text forms and host conversions of the commit
// unit.
#include "tu/compute/commit_unit.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "arith/half.h"
#include "config/global.h"
#include "ir_common/shape/buffer_shape.h"
#include "ir_common/shape/debug_form.h"

namespace korvane::tu {

namespace {

constexpr std::string_view kFlit = "flit";
constexpr std::string_view kBaseCommitLength = "base_commit_length";
constexpr std::string_view kAlignedValid = "aligned_valid";

const Config& cfg() { return global_config(); }

AxisTagLabel label_of(std::string_view text) { return AxisTagLabel::owned(text); }

// Every class re-synchronised: the layout's normalisation over all axes.
Result<MultiShape> normalize_axes(MultiShape shape) {
  for (AxisClass c : shape.classes()) KV_TRY(shape.resync_class(c));
  return shape;
}

// The output's Partitioning class replaced by a copy of the input's; the
// entry keeps its place, or is inserted where the input holds it.
void replace_partitioning(MultiShape& output, const MultiShape& input) {
  const auto index = input.shape.index_of(AxisClass::Partitioning);
  if (!index) {
    panic("called `Result::unwrap()` on an `Err` value: failed to find axis_class Partitioning");
  }
  ProjList list = input.shape.entries[*index].second;
  if (ProjList* own = output.shape.find(AxisClass::Partitioning)) {
    *own = std::move(list);
  } else {
    auto& entries = output.shape.entries;
    const size_t at = std::min<size_t>(*index, entries.size());
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), {AxisClass::Partitioning, std::move(list)});
  }
  for (const auto& [tag, projection] : input.packing.map) output.packing.map.try_emplace(tag, projection);
}

// Cuts the labelled in-slice axis to [offset, offset + size).
Result<void> resize_by_label(MultiShape& shape, std::string_view label, uint64_t offset, uint64_t size) {
  auto [pos, view] = KV_TRY(shape.get_labelled(AxisClass::InSlice, label));
  (void)pos;
  return view.projection->slice(view.packing, view.offset_shape, offset, size);
}

Result<void> pad_by_label(MultiShape& shape, std::string_view label, uint64_t left, uint64_t right) {
  auto [pos, view] = KV_TRY(shape.get_labelled(AxisClass::InSlice, label));
  (void)pos;
  view.projection->pad(left, right);
  return {};
}

uint64_t conversion_ratio(CommitConversion c) { return c == CommitConversion::NoCommitConversion ? 1 : 2; }

}  // namespace

// ---------------------------------------------------------------------------
// Sizes accepted by the hardware

std::vector<uint64_t> commit_in_sizes(uint64_t channels) { return cfg().commit_in_sizes(channels); }

std::vector<uint64_t> commit_sizes(uint64_t channels) {
  auto sizes = cfg().valid_commit_widths(channels);
  if (!sizes) panic(sizes.error().message());
  return *std::move(sizes);
}

// ---------------------------------------------------------------------------
// Derived quantities

ElementType CommitUnit::output_element_type() const {
  if (conversion == CommitConversion::NoCommitConversion) return input_element_type;
  return ElementType::Bfloat16{};
}

uint64_t CommitUnit::data_width() const { return uint64_t{cfg().fetch_network_width()} * execution_context.channels(); }

uint64_t CommitUnit::output_elements_per_access() const {
  return output_element_type().length_from_bytes(cfg().sram_access_width());
}

uint64_t CommitUnit::packed_tail_bytes() const { return output_element_type().size_in_bytes_with_length(valid_count); }

Result<BufferShape> CommitUnit::output_buffer_shape() const { return MultiShape::to_buffer_shape(output_shape); }

// ---------------------------------------------------------------------------
// Construction

namespace {

// The committed layout and the input bytes per flit.
Result<std::pair<MultiShape, uint64_t>> sliced_shape_and_in_size(const CommitUnit& u, bool output_given) {
  const uint64_t f = u.data_width();
  const uint64_t l = u.input_element_type.length_from_bytes(f);
  const uint64_t e = u.output_elements_per_access();

  MultiShape copy = u.input_shape;
  KV_TRY(copy.pack_range(AxisClass::InSlice, 1, l, label_of(kFlit)));
  auto [pos, view] = KV_TRY(copy.get_labelled(AxisClass::InSlice, kFlit));
  (void)pos;
  const uint64_t s = view.projection->size();

  if (e == 0) panic("attempt to divide by zero");
  uint64_t c = 0;
  if (output_given) {
    c = align::align_up(s, e);
  } else {
    const uint64_t t = u.output_tail_shape_alignment;
    if (t == 0) panic("attempt to divide by zero");
    if (u.input_shape.tail_alignment == 0) panic("attempt to divide by zero");
    const uint64_t k = align::div_ceil(u.input_shape.tail_alignment, t);
    const uint64_t p = view.projection->packed_size();
    c = std::min(l, align::align_up(align::align_up(std::max(p / k, s), e), t));
  }

  uint64_t in_size = 0;
  if (u.execution_context.channels() == 1) {
    in_size = u.input_element_type.size_in_bytes_with_length(c);
    KV_TRY(resize_by_label(copy, kFlit, 0, c));
  } else {
    in_size = f;
  }
  KV_TRY(copy.remove_marker(AxisClass::InSlice, kFlit));
  KV_TRY(copy.remove_marker(AxisClass::InSlice, kBaseCommitLength));
  if (u.valid_count == 0) return std::pair{std::move(copy), in_size};

  // Shape packing: the valid elements of each group written contiguously,
  // the whole padded to a multiple of the output elements per access.
  const uint64_t v = u.valid_count;
  const uint64_t w = align::align_up(v, e);
  const uint64_t n = copy.class_volume(AxisClass::InSlice);
  const uint64_t a = (n % w) + (n / w) * v;
  const uint64_t pad = align::align_up(a, e) - a;
  KV_TRY(copy.relayout_class(AxisClass::InSlice, ClassRelayout{ClassRelayout::PackAll{}}, w));
  KV_TRY(copy.pack_range(AxisClass::InSlice, 1, w, label_of(kAlignedValid)));
  KV_TRY(resize_by_label(copy, kAlignedValid, 0, v));
  KV_TRY(copy.remove_marker(AxisClass::InSlice, kAlignedValid));
  const uint64_t whole = copy.class_volume(AxisClass::InSlice);
  KV_TRY(copy.pack_range(AxisClass::InSlice, 1, whole, label_of(kAlignedValid)));
  KV_TRY(resize_by_label(copy, kAlignedValid, 0, a));
  KV_TRY(pad_by_label(copy, kAlignedValid, 0, pad));
  KV_TRY(copy.remove_marker(AxisClass::InSlice, kAlignedValid));
  return std::pair{std::move(copy), in_size};
}

Result<CommitUnit> build(MultiShape input_shape, std::optional<MultiShape> output_shape, bool check_shapes,
                         ElementType input_element_type, CommitConversion conversion, uint64_t valid_count,
                         uint64_t output_tail_shape_alignment, ExecutionContext execution_context) {
  MultiShape input = KV_TRY(normalize_axes(std::move(input_shape)));
  const bool output_given = output_shape.has_value();
  MultiShape output;
  if (output_given) {
    output = KV_TRY(normalize_axes(*std::move(output_shape)));
    replace_partitioning(output, input);
  } else {
    output = input;
  }
  if (check_shapes) {
    // The layout checks of the multi-shape library are the re-synchronised
    // forms built above; nothing further is checked here.
  }

  CommitUnit unit;
  unit.input_shape = std::move(input);
  unit.input_element_type = std::move(input_element_type);
  unit.conversion = conversion;
  unit.valid_count = valid_count;
  unit.output_shape = std::move(output);
  unit.output_tail_shape_alignment = output_tail_shape_alignment;
  unit.execution_context = execution_context;
  unit.slice_bitmap = hw::SliceBitmap::all_ones();

  auto [sliced, in_size] = KV_TRY(sliced_shape_and_in_size(unit, output_given));
  unit.commit_in_size = in_size;
  if (output_given) {
    unit.sliced_shape = std::move(sliced);
  } else if (valid_count != 0 || in_size < unit.data_width()) {
    unit.output_shape = sliced;
    unit.output_shape.tail_alignment = output_tail_shape_alignment;
    unit.sliced_shape = std::move(sliced);
  } else {
    unit.sliced_shape = unit.input_shape;
  }

  if (auto ok = unit.verify(); !ok) return std::unexpected(std::move(ok).error().wrap(unit.debug(true)));
  return unit;
}

}  // namespace

Result<CommitUnit> CommitUnit::create(MultiShape input_shape, std::optional<MultiShape> output_shape,
                                      bool check_shapes, ElementType input_element_type, CommitConversion conversion,
                                      uint64_t valid_count, uint64_t output_tail_shape_alignment,
                                      ExecutionContext execution_context) {
  return build(std::move(input_shape), std::move(output_shape), check_shapes, std::move(input_element_type),
               conversion, valid_count, output_tail_shape_alignment, execution_context);
}

Result<CommitUnit> CommitUnit::from_access_length(MultiShape shape, uint64_t length, ElementType element_type,
                                                  ExecutionContext execution_context) {
  const uint64_t bits = element_type.size_in_bits();
  const uint64_t g = uint64_t{cfg().ve_max_access_width()} * 8 / bits;
  if (g == 0) panic("attempt to divide by zero");
  const uint64_t t = std::min(uint64_t{cfg().ve_max_access_width()} * 32 / bits, align::align_up(length, g));
  return build(std::move(shape), std::nullopt, true, std::move(element_type), CommitConversion::NoCommitConversion,
               0, t, execution_context);
}

// ---------------------------------------------------------------------------
// Verification

Result<void> CommitUnit::verify() const {
  const Config& c = cfg();
  const uint64_t channels = execution_context.channels();
  const uint64_t q = input_element_type.codegen_length_from_bytes(c.fetch_network_width()) * channels;
  if (q != 0 && input_shape.class_volume(AxisClass::InSlice) % q != 0) {
    return err("slice volume should be divisible by data width(shape: {})", input_shape);
  }
  const uint64_t e = output_elements_per_access();
  if (e != 0 && output_tail_shape_alignment % e != 0) {
    return err("invalid output_tail_shape_alignment({})", output_tail_shape_alignment);
  }
  const uint64_t sram = c.sram_access_width();
  if (sram == 0) panic("attempt to divide by zero");
  if (auto sfr = sfr_config(*UInt30::try_from(0)); !sfr) {
    return std::unexpected(std::move(sfr).error().wrap("try get sfr config"));
  }
  const auto in_sizes = commit_in_sizes(channels);
  if (std::find(in_sizes.begin(), in_sizes.end(), commit_in_size) == in_sizes.end()) {
    return err("invalid commit in size: {}", commit_in_size);
  }
  const uint64_t ratio = conversion_ratio(conversion);
  if (commit_in_size % (sram * ratio) != 0) {
    return err("commit_in_size({}) should be a multiple of commit_size({}) * conversion_ratio({})", commit_in_size,
               sram, ratio);
  }
  if (execution_context.is_sub()) {
    if (valid_count != 0 && packed_tail_bytes() > 0xFFFF) return err("too large tail volume to be packed");
    if (conversion != CommitConversion::NoCommitConversion) return err("shape packing should be done with no conversion");
  } else {
    if (valid_count != 0) {
      return err("shape packing is not allowed in main context: self.valid_count ({}) != 0 ({})", valid_count, 0);
    }
    const auto sizes = commit_sizes(channels);
    if (std::find(sizes.begin(), sizes.end(), sram) == sizes.end()) return err("invalid commit size({})", sram);
    if (conversion != CommitConversion::NoCommitConversion && input_element_type.kind() != ElementKind::Float32) {
      return err("input_element_type should be `ElementType::Float32` for {}", conversion);
    }
  }
  return {};
}

// ---------------------------------------------------------------------------
// Text forms

std::string CommitUnit::display() const {
  std::string out = fmt::format("   input: {}\n", input_shape);
  out += fmt::format("  commit_in_size: {}B (={}EA)\n", commit_in_size,
                     input_element_type.length_from_bytes(commit_in_size));
  if (valid_count != 0) out += fmt::format("  valid_count: {}\n", valid_count);
  out += fmt::format("  sliced: {}\n", sliced_shape);
  out += fmt::format("  output: {}\n", output_shape);
  return out;
}

std::string CommitUnit::debug(bool pretty) const {
  using shape_debug::Node;
  Node context = execution_context.is_sub()
                     ? Node::leaf("Sub")
                     : Node::record("Main", {{"dual_channel",
                                              Node::leaf(execution_context.is_dual_channel() ? "true" : "false")}});
  Node bases = Node::leaf("None");
  if (custom_bases) {
    std::vector<Node> entries;
    for (uint64_t b : *custom_bases) entries.push_back(Node::leaf(fmt::format("{}", b)));
    bases = Node::tuple("Some", {Node::list(std::move(entries))});
  }
  if (!pretty) {
    std::string bases_text = custom_bases ? fmt::format("Some({})", *custom_bases) : "None";
    return fmt::format(
        "CommitUnit {{ input_shape: {:#}, sliced_shape: {:#}, output_shape: {:#}, input_element_type: {}, "
        "output_element_type: {}, conversion: {}, valid_count: {}, output_tail_shape_alignment: {}, "
        "execution_context: {}, custom_bases: {} }}",
        input_shape, sliced_shape, output_shape, debug_string(input_element_type),
        debug_string(output_element_type()), conversion, valid_count, output_tail_shape_alignment,
        execution_context.debug(), bases_text);
  }
  Node node = Node::record(
      "CommitUnit",
      {
          {"input_shape", Node::leaf(fmt::format("{:#}", input_shape))},
          {"sliced_shape", Node::leaf(fmt::format("{:#}", sliced_shape))},
          {"output_shape", Node::leaf(fmt::format("{:#}", output_shape))},
          {"input_element_type", Node::leaf(debug_string(input_element_type))},
          {"output_element_type", Node::leaf(debug_string(output_element_type()))},
          {"conversion", Node::leaf(std::string(enum_name(conversion)))},
          {"valid_count", Node::leaf(fmt::format("{}", valid_count))},
          {"output_tail_shape_alignment", Node::leaf(fmt::format("{}", output_tail_shape_alignment))},
          {"execution_context", std::move(context)},
          {"custom_bases", std::move(bases)},
      });
  return shape_debug::render(node);
}

// ---------------------------------------------------------------------------
// Host conversions

uint16_t commit_f32_to_bf16(uint32_t u, bool relu) {
  const bool nan = (u & 0x7FFFFFFFU) > 0x7F800000U;
  const bool subnormal = (u & 0x7F800000U) == 0 && (u & 0x7FFFFFU) != 0;
  if (relu && !nan && ((u & 0x80000000U) != 0 || subnormal)) return 0x0000;
  return round_f32_to_bf16_ftz(u);
}

std::vector<uint8_t> apply_commit_conversion(CommitConversion conversion, std::span<const uint8_t> bytes) {
  if (conversion == CommitConversion::NoCommitConversion) return {bytes.begin(), bytes.end()};
  if (bytes.size() % 4 != 0) {
    KV_PANIC("assertion `left == right` failed\n  left: {}\n right: 0", bytes.size() % 4);
  }
  const bool relu = conversion == CommitConversion::CommitF32ToBf16Relu;
  std::vector<uint8_t> out;
  out.reserve(bytes.size() / 2);
  for (size_t i = 0; i < bytes.size(); i += 4) {
    const uint32_t u = uint32_t{bytes[i]} | uint32_t{bytes[i + 1]} << 8 | uint32_t{bytes[i + 2]} << 16 |
                       uint32_t{bytes[i + 3]} << 24;
    const uint16_t v = commit_f32_to_bf16(u, relu);
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
  return out;
}

}  // namespace korvane::tu

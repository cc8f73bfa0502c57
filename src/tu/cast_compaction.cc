// The cast-compaction unit: narrows the 32-bit results of the vector engine
// and packs several narrowed values into the width of one.
#include <fmt/format.h>

#include "base/int_math.h"
#include "config/global.h"
#include "tu/compute/shape_edit.h"
#include "base/debug_form.h"
#include "tu/debug_render.h"
#include "tu/unit_records.h"

namespace korvane::tu {

namespace {

struct CastRow {
  ElementKind output;
  bool float_input;
  hw::CastCompactionType mode;
};

constexpr CastRow kCastTable[] = {
    {ElementKind::Bfloat16, true, hw::CastCompactionType::Bfloat16},
    {ElementKind::Float16, true, hw::CastCompactionType::Float16},
    {ElementKind::Float8e4m3, true, hw::CastCompactionType::Float8e4m3},
    {ElementKind::Float8e5m2, true, hw::CastCompactionType::Float8e5m2},
    {ElementKind::Bool, false, hw::CastCompactionType::Int8},
    {ElementKind::RawInt4, false, hw::CastCompactionType::Int4},
    {ElementKind::RawInt8, false, hw::CastCompactionType::Int8},
    {ElementKind::RawInt16, false, hw::CastCompactionType::Int16},
    {ElementKind::Int8, false, hw::CastCompactionType::Int8},
    {ElementKind::Int4, false, hw::CastCompactionType::Int4},
};

const CastRow* cast_row(const ElementType& output) {
  for (const CastRow& row : kCastTable)
    if (row.output == output.kind()) return &row;
  return nullptr;
}

}  // namespace

Result<CastCompaction> CastCompaction::new_unit(MultiShape input_shape, ElementType output_element_type,
                                                uint64_t compaction_count) {
  CastCompaction unit{std::move(input_shape), std::move(output_element_type), compaction_count};
  KV_TRY(unit.verify());
  return unit;
}

Result<void> CastCompaction::verify() const {
  if (cast_row(output_element_type) == nullptr)
    return err("unsupported output element type({})", output_element_type);
  if (compaction_count < 1 || compaction_count > max_compaction_count()) return err("invalid compaction count");
  const uint64_t group = saturating_mul(compaction_count, uint64_t{global_config().ve_max_access_width()});
  const uint64_t volume = input_shape.class_volume(AxisClass::InSlice);
  if (group == 0 ? volume != 0 : volume % group != 0)
    return err("not supported shape(shape: {}, compaction_count: {})", input_shape, compaction_count);
  return {};
}

Result<ElementType> CastCompaction::input_element_type() const {
  const CastRow* row = cast_row(output_element_type);
  if (row == nullptr) return err("unsupported output element type {}", output_element_type);
  return row->float_input ? ElementType(ElementType::Float32{}) : ElementType(ElementType::RawInt32{});
}

uint64_t CastCompaction::max_compaction_count() const {
  const CastRow* row = cast_row(output_element_type);
  if (row == nullptr)
    KV_PANIC("internal error: entered unreachable code: unsupported output element type {}", output_element_type);
  const uint64_t bits = output_element_type.size_in_bits();
  if (bits == 0) KV_PANIC("attempt to divide by zero");
  return 32 / bits;
}

Result<MultiShape> CastCompaction::output_shape() const {
  const Config& c = global_config();
  MultiShape shape = input_shape;
  const uint64_t n = uint64_t{c.ve_max_access_width()} * compaction_count;
  KV_TRY(shape.relayout_class(AxisClass::InSlice, ClassRelayout{ClassRelayout::PackAll{}}, n));
  KV_TRY(shape.pack_range(AxisClass::InSlice, 1, n, AxisTagLabel::owned("flit")));
  const uint64_t m = uint64_t{c.ve_max_access_width()} * max_compaction_count();
  const ProjList* list = shape.shape.find(AxisClass::InSlice);
  const uint64_t axes = list == nullptr ? 0 : list->size();
  if (axes == 0) KV_PANIC("attempt to subtract with overflow");
  KV_TRY(shape.relayout_class(AxisClass::InSlice, ClassRelayout{ClassRelayout::PackRangeFromOuter{0, axes - 1}}, m));
  KV_TRY(strip_label(shape, AxisClass::InSlice, "flit"));
  if (compaction_count != max_compaction_count()) {
    shape.tail_alignment = output_element_type.length_from_bytes(c.fetch_network_width());
  }
  return shape;
}

Result<hw::CastCompactionType> CastCompaction::cast_compaction_mode() const {
  const CastRow* row = cast_row(output_element_type);
  if (row == nullptr) return err("unsupported output element type {}", output_element_type);
  return row->mode;
}

std::string CastCompaction::debug(bool pretty) const {
  const Result<ElementType> input_type = input_element_type();
  const std::string input_type_text =
      input_type ? fmt::format("Ok({})", debug_string(*input_type))
                 : fmt::format("Err({})", debug_quoted(input_type.error().message()));
  const Result<MultiShape> output = output_shape();
  const std::string output_text = output ? fmt::format("Ok({})", output->to_text(true))
                                         : fmt::format("Err({})", debug_quoted(output.error().message()));
  const std::pair<std::string_view, std::string> entries[] = {
      {"input_shape", input_shape.to_text(true)},
      {"input_element_type", input_type_text},
      {"output_shape", output_text},
      {"output_element_type", debug_string(output_element_type)},
      {"compaction_count", fmt::format("{}", compaction_count)},
  };
  std::vector<std::pair<std::string, debug::Node>> fields;
  for (const auto& [field, text] : entries) fields.emplace_back(std::string(field), debug::Node::leaf(text));
  return debug::render(debug::Node::record("CastCompaction", std::move(fields)), {.pretty = pretty});
}

std::string CastCompaction::to_string() const {
  const Result<MultiShape> output = output_shape();
  if (!output) KV_PANIC("called `Result::unwrap()` on an `Err` value: {}", output.error().message());
  return fmt::format("input {}\ncompaction_count: {}, output_element_type: {}\noutput {}\n", input_shape,
                     compaction_count, output_element_type, *output);
}

}  // namespace korvane::tu

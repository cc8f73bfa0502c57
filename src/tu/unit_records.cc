#include "tu/unit_records.h"

#include "base/int_math.h"
#include "tu/compute/shape_edit.h"

namespace korvane::tu {

uint64_t LoadTensorRegisterFile::mac_rows() const {
  uint64_t rows = 1;
  for (const AxisTagSize& axis : mac_rows_axes) rows *= axis.size;
  return rows;
}

namespace {

// Packs the whole in-slice class into one labelled axis.
Result<void> pack_whole_in_slice(MultiShape& shape, std::string_view label) {
  const uint64_t volume = shape.class_volume(AxisClass::InSlice);
  KV_TRY(shape.pack_range(AxisClass::InSlice, 1, volume, AxisTagLabel(std::string(label))));
  return {};
}

}  // namespace

Result<MultiShape> compute_trf_output_shape(const WriteToRegisterFile& write, std::span<const AxisTag> mac_rows_tags,
                                            uint64_t mac_rows) {
  const ElementType& et = write.element_type;
  const uint64_t flit_length = et.codegen_length_from_bytes(write.flit_size);
  MultiShape shape = write.source_shape;

  KV_TRY(pack_whole_in_slice(shape, "flit_pruning"));
  KV_TRY(slice_axis(shape, AxisClass::InSlice, "flit_pruning", et.codegen_length_from_bytes(write.data_offset),
                    et.codegen_length_from_bytes(write.rf_size)));
  KV_TRY(strip_label(shape, AxisClass::InSlice, "flit_pruning"));

  if (!mac_rows_tags.empty() && mac_rows >= 2) {
    const AxisProj* gathered = KV_TRY(shape.pack_tagged_axes(
        AxisClass::InSlice, std::vector<AxisTag>(mac_rows_tags.begin(), mac_rows_tags.end()),
        AxisTagLabel("mac_axis"), std::nullopt, false));
    const uint64_t class_stride = KV_TRY(shape.stride_in_class(AxisClass::InSlice, *gathered));
    if (write.interleaving_flit_count != 0 && write.interleaving_flit_count * flit_length != class_stride)
      return err("*interleaving_flit_count * flit_length ({}) != class_stride ({})",
                 write.interleaving_flit_count * flit_length, class_stride);
    const std::optional<size_t> position = shape.shape.index_of(AxisClass::InSlice);
    if (!position) KV_PANIC("called `Option::unwrap()` on a `None` value");
    auto [index, mac_axis] = KV_TRY(shape.take_labelled(AxisClass::InSlice, "mac_axis"));
    (void)index;
    KV_TRY(shape.resync_class(AxisClass::InSlice));
    KV_TRY(shape.insert_class_at(*position, AxisClass::TrfMacRows, ProjList{std::move(mac_axis)}, nullptr));
    KV_TRY(strip_label(shape, AxisClass::TrfMacRows, "mac_axis"));
  }

  if (write.write_valid_flits_per_period < write.write_flits_per_period) {
    KV_TRY(shape.pack_range(AxisClass::InSlice, 1, flit_length, AxisTagLabel("flit")));
    KV_TRY(shape.pack_range(AxisClass::InSlice, flit_length, write.write_flits_per_period * flit_length,
                            AxisTagLabel("flit_period")));
    KV_TRY(slice_axis(shape, AxisClass::InSlice, "flit_period", 0, write.write_valid_flits_per_period));
    KV_TRY(strip_label(shape, AxisClass::InSlice, "flit_period"));
    KV_TRY(strip_label(shape, AxisClass::InSlice, "flit"));
  }

  KV_TRY(pack_whole_in_slice(shape, "flit_pruning"));
  KV_TRY(pad_axis(shape, AxisClass::InSlice, "flit_pruning", et.codegen_length_from_bytes(write.rf_offset), 0));
  KV_TRY(strip_label(shape, AxisClass::InSlice, "flit_pruning"));
  return shape;
}

Result<WriteToTensorRegisterFile> WriteToTensorRegisterFile::new_stage(WriteToRegisterFile write,
                                                                       std::vector<AxisProj> mac_rows_axes) {
  uint64_t mac_rows = 1;
  std::vector<AxisTag> tags;
  for (const AxisProj& p : mac_rows_axes) {
    const AxisProj::Axis* axis = p.as_axis();
    if (axis == nullptr) return err("a MAC-row axis must be a plain axis");
    tags.push_back(axis->axis.tag);
    mac_rows *= p.packed_size();
  }
  MultiShape output_shape = KV_TRY(compute_trf_output_shape(write, tags, mac_rows));
  return WriteToTensorRegisterFile{std::move(write), mac_rows, std::move(output_shape)};
}

}  // namespace korvane::tu

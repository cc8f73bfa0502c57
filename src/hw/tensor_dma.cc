#include "hw/tensor_dma.h"

#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "base/check.h"

namespace korvane::hw {
namespace {

template <class T>
void put(std::array<uint8_t, TensorDmaDescriptor::BYTE_SIZE>& out, size_t at, T v) {
  using U = std::make_unsigned_t<T>;
  const U u = static_cast<U>(v);
  for (size_t i = 0; i < sizeof(T); ++i) out[at + i] = static_cast<uint8_t>(u >> (8 * i));
}

template <class T>
T get(const std::array<uint8_t, TensorDmaDescriptor::BYTE_SIZE>& in, size_t at) {
  using U = std::make_unsigned_t<T>;
  U u = 0;
  for (size_t i = 0; i < sizeof(T); ++i) u = static_cast<U>(u | (static_cast<U>(in[at + i]) << (8 * i)));
  return static_cast<T>(u);
}

std::string side_text(uint64_t base, const std::array<uint16_t, NUM_ITERATOR_INDICES>& limits,
                      const std::array<int32_t, NUM_ITERATOR_INDICES>& strides) {
  std::vector<std::string> entries;
  for (size_t i = 0; i < NUM_ITERATOR_INDICES; ++i) entries.push_back(fmt::format("{}:{}", limits[i], strides[i]));
  return fmt::format("{}+[{}]", base, fmt::join(entries, ", "));
}

}  // namespace

Result<TensorDmaDescriptor> TensorDmaDescriptor::build(const SequencerConfig& source,
                                                       const SequencerConfig& destination, bool source_in_sram,
                                                       bool destination_in_sram) {
  KV_TRY(validate_transfer(source, destination, source_in_sram, destination_in_sram));
  const Error slice_error = RegisterError{RegisterError::TryFromSliceError{}}.to_error();
  if (source.iteration_config.limits.size() != NUM_ITERATOR_INDICES) return std::unexpected(slice_error);
  if (source.indexer_config.strides.size() != NUM_ITERATOR_INDICES) return std::unexpected(slice_error);
  if (destination.iteration_config.limits.size() != NUM_ITERATOR_INDICES) return std::unexpected(slice_error);
  if (destination.indexer_config.strides.size() != NUM_ITERATOR_INDICES) return std::unexpected(slice_error);
  TensorDmaDescriptor d;
  d.source_base = source.indexer_config.base;
  d.destination_base = destination.indexer_config.base;
  for (size_t i = 0; i < NUM_ITERATOR_INDICES; ++i) {
    d.source_limits[i] = source.iteration_config.limits[i];
    d.source_strides[i] = source.indexer_config.strides[i];
    d.destination_limits[i] = destination.iteration_config.limits[i];
    d.destination_strides[i] = destination.indexer_config.strides[i];
  }
  return d;
}

IndirectAccessKind TensorDmaDescriptor::kind() const {
  if (indirect_access_kind > 2) panic_unwrap_err();
  return static_cast<IndirectAccessKind>(indirect_access_kind);
}

std::pair<bool, uint16_t> TensorDmaDescriptor::indirect_loop() const {
  return {has_indirection(), static_cast<uint16_t>(indirect_access & 0x7)};
}

std::array<uint8_t, TensorDmaDescriptor::BYTE_SIZE> TensorDmaDescriptor::to_bytes() const {
  std::array<uint8_t, BYTE_SIZE> out{};
  put(out, 0, indirect_access_kind);
  put(out, 8, indirect_access);
  put(out, 10, reserved);
  put(out, 12, indirect_descriptor_access_count);
  put(out, 16, source_base);
  put(out, 24, destination_base);
  for (size_t i = 0; i < NUM_ITERATOR_INDICES; ++i) {
    put(out, 32 + 2 * i, source_limits[i]);
    put(out, 48 + 4 * i, source_strides[i]);
    put(out, 80 + 2 * i, destination_limits[i]);
    put(out, 96 + 4 * i, destination_strides[i]);
  }
  return out;
}

TensorDmaDescriptor TensorDmaDescriptor::from_bytes(const std::array<uint8_t, BYTE_SIZE>& bytes) {
  TensorDmaDescriptor d;
  d.indirect_access_kind = get<uint64_t>(bytes, 0);
  d.indirect_access = get<uint16_t>(bytes, 8);
  d.reserved = get<uint16_t>(bytes, 10);
  d.indirect_descriptor_access_count = get<uint32_t>(bytes, 12);
  d.source_base = get<uint64_t>(bytes, 16);
  d.destination_base = get<uint64_t>(bytes, 24);
  for (size_t i = 0; i < NUM_ITERATOR_INDICES; ++i) {
    d.source_limits[i] = get<uint16_t>(bytes, 32 + 2 * i);
    d.source_strides[i] = get<int32_t>(bytes, 48 + 4 * i);
    d.destination_limits[i] = get<uint16_t>(bytes, 80 + 2 * i);
    d.destination_strides[i] = get<int32_t>(bytes, 96 + 4 * i);
  }
  return d;
}

std::string TensorDmaDescriptor::to_string() const {
  const IndirectAccessKind k = kind();
  std::string first = fmt::format("TensorDmaDescriptor: {}", enum_name(k));
  if (k != IndirectAccessKind::TensorLoop) first += fmt::format("(index={})", indirect_access & 0x7);
  return fmt::format("{}\nsrc: {}\ndst: {}\n", first, side_text(source_base, source_limits, source_strides),
                     side_text(destination_base, destination_limits, destination_strides));
}

Result<TensorDmaDescriptor*> set_indirect(TensorDmaDescriptor& descriptor, uint64_t dim, uint16_t mode) {
  if (dim >= NUM_ITERATOR_INDICES) return err("indirect_dim({}) >= NUM_ITERATOR_INDICES", dim);
  descriptor.indirect_access = static_cast<uint16_t>(mode | dim);
  if (mode != 0x100) {
    descriptor.indirect_descriptor_access_count = 1;
    return &descriptor;
  }
  const std::array<uint16_t, NUM_ITERATOR_INDICES>* limits = nullptr;
  switch (descriptor.kind()) {
    case IndirectAccessKind::SourceIndirect:
      limits = &descriptor.source_limits;
      break;
    case IndirectAccessKind::DestinationIndirect:
      limits = &descriptor.destination_limits;
      break;
    case IndirectAccessKind::TensorLoop:
      return err("indirection is unsupported");
  }
  const uint32_t indexed = (*limits)[dim];
  if (indexed > 2048) return err("too many indices");
  uint32_t count = 1;
  for (size_t i = dim + 1; i < NUM_ITERATOR_INDICES; ++i) count *= (*limits)[i];
  count *= (indexed + 63) / 64;
  descriptor.indirect_descriptor_access_count = count;
  if (count >= (uint32_t{1} << 24)) return err("too many indirect access");
  return &descriptor;
}

TensorDmaDescriptor resolve_indirect(const TensorDmaDescriptor& descriptor, int32_t stride) {
  TensorDmaDescriptor out = descriptor;
  const size_t dim = descriptor.indirect_access & 0x7;
  switch (descriptor.kind()) {
    case IndirectAccessKind::SourceIndirect:
      out.source_strides[dim] = stride;
      break;
    case IndirectAccessKind::DestinationIndirect:
      out.destination_strides[dim] = stride;
      break;
    case IndirectAccessKind::TensorLoop:
      break;
  }
  out.indirect_access_kind = 0;
  out.indirect_access = 0;
  return out;
}

}  // namespace korvane::hw

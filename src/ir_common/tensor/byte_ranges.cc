// Which bytes of a tensor's host calculation buffer hold its elements.

#include <algorithm>
#include <utility>
#include <vector>

#include "base/interval_set.h"
#include "ir_common/tensor/tensor.h"

namespace korvane {

namespace {

// Half-open ranges of element positions, counted from the start of the
// buffer, that together cover every position the layout addresses; empty
// when it addresses none. Not sorted and not merged.
std::vector<std::pair<uint64_t, uint64_t>> element_ranges(const StridedShape& shape) {
  struct Step {
    uint64_t size;
    uint64_t stride;
  };
  std::vector<uint64_t> strides = shape.unsigned_strides();
  std::vector<Step> steps;
  for (size_t k = 0; k < shape.axes.size(); ++k) {
    uint64_t size = shape.axes[k].size;
    if (size == 0) return {};
    // Axes of one position or of stride 0 revisit the positions of the rest.
    if (size == 1 || strides[k] == 0) continue;
    steps.push_back(Step{size, strides[k]});
  }
  std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.stride < b.stride; });

  // The innermost axes whose positions leave no gap form one contiguous block
  // per position of the outer axes.
  uint64_t block = 1;
  size_t inner = 0;
  while (inner < steps.size() && steps[inner].stride <= block) {
    block += (steps[inner].size - 1) * steps[inner].stride;
    ++inner;
  }

  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  std::vector<uint64_t> counters(steps.size() - inner, 0);
  uint64_t position = shape.offset;
  while (true) {
    ranges.emplace_back(position, position + block);
    // Odometer over the outer axes, the smallest stride fastest.
    size_t j = 0;
    for (; j < counters.size(); ++j) {
      const Step& step = steps[inner + j];
      if (++counters[j] < step.size) {
        position += step.stride;
        break;
      }
      counters[j] = 0;
      position -= (step.size - 1) * step.stride;
    }
    if (j == counters.size()) break;
  }
  return ranges;
}

// The first byte holding element `position` (a packed 4-bit element shares
// its byte with its neighbour).
uint64_t first_byte_of(uint64_t position, uint64_t bits) {
  return bits == 4 ? position / 2 : position * (bits / 8);
}

// The bytes that the first `count` elements occupy.
uint64_t bytes_before(uint64_t count, uint64_t bits) {
  return bits == 4 ? count - count / 2 : count * (bits / 8);
}

}  // namespace

IntervalSet occupied_byte_ranges_of(const TensorShape& shape, const ElementType& element_type) {
  uint64_t n = calculation_size_in_bytes_of(shape, element_type);
  if (n == 0) return IntervalSet();
  const StridedShape* strided = nullptr;
  if (const auto* s = std::get_if<TensorShape::StridedShape>(&shape.value)) strided = &s->inner;
  if (const auto* d = std::get_if<TensorShape::DramShape>(&shape.value)) strided = &d->inner.intra_chip_axes;
  if (strided == nullptr) return IntervalSet::from_range(0, n);

  uint64_t bits = element_type.calculation_size_in_bits();
  std::vector<std::pair<uint64_t, uint64_t>> bytes;
  for (const auto& [first, end] : element_ranges(*strided)) {
    bytes.emplace_back(first_byte_of(first, bits), bytes_before(end, bits));
  }
  return IntervalSet::from_ranges(bytes);
}

IntervalSet Tensor::occupied_byte_ranges() const { return occupied_byte_ranges_of(shape, element_type); }

}  // namespace korvane

// Owned n-dimensional arrays of run-time rank and strided views of them.
//
// A layout is a data position (the address of the element whose index is 0
// on every axis), a shape (unsigned lengths) and strides (signed steps in
// elements), one entry per axis. A stride of 0 repeats the same elements
// along its axis (a broadcast axis). Row-major order, the logical order of
// every flat element list here, has the last axis varying fastest.
//
// The layout bookkeeping is non-template code in dyn_array.cc; only the
// element loops are templates.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/check.h"

namespace korvane {

using ArrayShape = std::vector<uint64_t>;
using ArrayStrides = std::vector<int64_t>;

// The selection on one axis. A negative start or end counts from the end of
// the axis; an absent end is the axis length. A positive step selects start,
// start + step, ... while below end; a negative step walks the same range
// backwards from its last index: end - 1, end - 1 - |step|, ... while not
// below start. Nothing is selected when end <= start.
struct AxisSlice {
  int64_t start = 0;
  std::optional<int64_t> end;
  int64_t step = 1;

  friend bool operator==(const AxisSlice&, const AxisSlice&) = default;
};

// The row-major test: true when there are no axes, when an axis has length
// 0, or when, walking the axes from the last to the first with an expected
// stride starting at 1, every axis whose length is not 1 has exactly the
// expected stride, which is then multiplied by that length. Axes of length 1
// may have any stride.
bool is_row_major(std::span<const uint64_t> shape, std::span<const int64_t> strides);

// The row-major strides of a shape: the last 1, each earlier one the product
// of all later lengths.
ArrayStrides row_major_strides(std::span<const uint64_t> shape);

template <class T>
class DynArray;
template <class T>
class DynArrayView;
template <class T>
class DynArrayViewMut;
template <class T>
class CowArray;

namespace detail {

// Checks that shape and strides have one entry per axis.
void check_layout(std::span<const uint64_t> shape, std::span<const int64_t> strides);

// The number of elements of `shape`; stops when it, or its size in bytes,
// does not fit in a signed 64-bit integer.
uint64_t checked_element_count(std::span<const uint64_t> shape, std::size_t element_size);

// The product of the lengths, without overflow check (for existing layouts).
uint64_t element_count(std::span<const uint64_t> shape);

// The element offset of `index`; stops when it does not fit the shape.
int64_t offset_of(std::span<const uint64_t> shape, std::span<const int64_t> strides,
                  std::span<const uint64_t> index);

// The start and end of `slice` on an axis of length `len`, negative values
// counted from the end and an absent end taken as `len`; an end below the
// start is raised to it. Stops on a step of 0 or a start or end outside
// 0 ..= len.
std::pair<int64_t, int64_t> resolve_slice(uint64_t len, const AxisSlice& slice);

// Restricts one axis to the indices `slice` selects: updates its length and
// stride and returns the element offset to add to the data position. Stops
// as `resolve_slice` does.
int64_t restrict_axis(uint64_t& len, int64_t& stride, const AxisSlice& slice);

// When the elements of a non-empty layout fill one contiguous block of
// memory in some axis order (reversed axes included), the offset of the
// block's lowest element from the data position; none otherwise.
std::optional<int64_t> contiguous_block_start(std::span<const uint64_t> shape,
                                              std::span<const int64_t> strides);

// The same walk with fewer axes (size-1 axes dropped, contiguous runs
// merged).
std::pair<ArrayShape, ArrayStrides> merged_axes(std::span<const uint64_t> shape,
                                                std::span<const int64_t> strides);

[[noreturn]] void panic_shape_mismatch(std::span<const uint64_t> target,
                                       std::span<const uint64_t> source);
[[noreturn]] void panic_element_count(std::span<const uint64_t> shape, std::size_t given);

// Calls f(offsets) for every position of `shape` in row-major order, where
// offsets[k] is the position's element offset under strides[k]. All stride
// lists have one entry per axis.
template <std::size_t K, class F>
void walk_offsets(std::span<const uint64_t> shape, std::array<const int64_t*, K> strides, F&& f) {
  std::size_t n = shape.size();
  for (uint64_t len : shape)
    if (len == 0) return;
  std::array<int64_t, K> base{};
  if (n == 0) {
    f(base);
    return;
  }
  uint64_t inner = shape[n - 1];
  std::array<int64_t, K> inner_stride;
  for (std::size_t s = 0; s < K; ++s) inner_stride[s] = strides[s][n - 1];
  std::vector<uint64_t> index(n - 1, 0);
  for (;;) {
    std::array<int64_t, K> off = base;
    for (uint64_t i = 0; i < inner; ++i) {
      f(off);
      for (std::size_t s = 0; s < K; ++s) off[s] += inner_stride[s];
    }
    // Carry into the outer axes.
    std::size_t k = n - 1;
    for (;;) {
      if (k == 0) return;
      --k;
      if (++index[k] < shape[k]) {
        for (std::size_t s = 0; s < K; ++s) base[s] += strides[s][k];
        break;
      }
      index[k] = 0;
      for (std::size_t s = 0; s < K; ++s)
        base[s] -= static_cast<int64_t>(shape[k] - 1) * strides[s][k];
    }
  }
}

// Calls f(element) for every element of a layout in row-major order.
template <class E, class F>
void for_each_element(E* data, std::span<const uint64_t> shape, std::span<const int64_t> strides,
                      F&& f) {
  if (is_row_major(shape, strides)) {
    uint64_t n = element_count(shape);
    for (uint64_t i = 0; i < n; ++i) f(data[i]);
    return;
  }
  auto [merged_shape, merged_strides] = merged_axes(shape, strides);
  walk_offsets<1>(merged_shape, {merged_strides.data()},
                  [&](const std::array<int64_t, 1>& off) { f(data[off[0]]); });
}

// The common half of the two views; E is `const T` or `T`.
template <class E>
class StridedView {
 public:
  StridedView() : shape_{0}, strides_{1} {}
  StridedView(E* data, ArrayShape shape, ArrayStrides strides)
      : data_(data), shape_(std::move(shape)), strides_(std::move(strides)) {
    check_layout(shape_, strides_);
  }

  // The data position: the address of the element whose index is all 0.
  E* data() const { return data_; }
  const ArrayShape& shape() const { return shape_; }
  const ArrayStrides& strides() const { return strides_; }
  std::size_t ndim() const { return shape_.size(); }
  uint64_t len() const { return element_count(shape_); }
  bool is_empty() const { return len() == 0; }
  bool is_row_major() const { return korvane::is_row_major(shape_, strides_); }

  E& at(std::span<const uint64_t> index) const {
    return data_[offset_of(shape_, strides_, index)];
  }
  E& at(std::initializer_list<uint64_t> index) const {
    return at(std::span<const uint64_t>(index.begin(), index.size()));
  }

  // Restricts `axis` to the indices `slice` selects, without copying.
  void slice_axis_inplace(std::size_t axis, const AxisSlice& slice) {
    check_index(ndim(), axis);
    data_ += restrict_axis(shape_[axis], strides_[axis], slice);
  }

  // The elements in memory order, when the view is row-major (and so one
  // contiguous run starting at the data position).
  std::optional<std::span<E>> as_slice() const {
    if (!is_row_major()) return std::nullopt;
    return std::span<E>(data_, len());
  }

  // Calls f(element) for every element in row-major order.
  template <class F>
  void for_each(F&& f) const {
    for_each_element(data_, shape_, strides_, f);
  }

 protected:
  E* data_ = nullptr;
  ArrayShape shape_;
  ArrayStrides strides_;
};

}  // namespace detail

// A read-only strided view.
template <class T>
class DynArrayView : public detail::StridedView<const T> {
  using Base = detail::StridedView<const T>;

 public:
  DynArrayView() = default;
  // A view from explicit strides; shape and strides must have equal length.
  // The caller vouches that every position lies inside valid memory.
  DynArrayView(const T* data, ArrayShape shape, ArrayStrides strides)
      : Base(data, std::move(shape), std::move(strides)) {}
  // A row-major view of the elements at `data`.
  static DynArrayView row_major(const T* data, ArrayShape shape) {
    ArrayStrides strides = row_major_strides(shape);
    return DynArrayView(data, std::move(shape), std::move(strides));
  }

  DynArrayView slice_axis(std::size_t axis, const AxisSlice& slice) const {
    DynArrayView v = *this;
    v.slice_axis_inplace(axis, slice);
    return v;
  }

  // The owned copy: the view's lengths and values. When the elements fill
  // one contiguous block of memory in some axis order, the block is copied
  // as it lies and the view's strides are kept; otherwise row-major.
  DynArray<T> to_owned() const;

  // The row-major form: this view borrowed when it passes the row-major
  // test, a row-major copy otherwise.
  CowArray<T> as_row_major() const;

  // The elements in row-major order.
  std::vector<T> to_vec() const {
    std::vector<T> out;
    out.reserve(this->len());
    this->for_each([&](const T& x) { out.push_back(x); });
    return out;
  }
};

// A mutable strided view.
template <class T>
class DynArrayViewMut : public detail::StridedView<T> {
  using Base = detail::StridedView<T>;

 public:
  DynArrayViewMut() = default;
  DynArrayViewMut(T* data, ArrayShape shape, ArrayStrides strides)
      : Base(data, std::move(shape), std::move(strides)) {}
  static DynArrayViewMut row_major(T* data, ArrayShape shape) {
    ArrayStrides strides = row_major_strides(shape);
    return DynArrayViewMut(data, std::move(shape), std::move(strides));
  }

  DynArrayViewMut slice_axis(std::size_t axis, const AxisSlice& slice) const {
    DynArrayViewMut v = *this;
    v.slice_axis_inplace(axis, slice);
    return v;
  }

  DynArrayView<T> view() const { return DynArrayView<T>(this->data_, this->shape_, this->strides_); }
  operator DynArrayView<T>() const { return view(); }

  // Element-wise assignment from a view of the same lengths; the two must
  // not overlap in memory.
  void assign(const DynArrayView<T>& source) const {
    if (source.shape() != this->shape_) detail::panic_shape_mismatch(this->shape_, source.shape());
    T* dst = this->data_;
    const T* src = source.data();
    detail::walk_offsets<2>(this->shape_, {this->strides_.data(), source.strides().data()},
                            [&](const std::array<int64_t, 2>& off) { dst[off[0]] = src[off[1]]; });
  }

  void fill(const T& value) const {
    this->for_each([&](T& x) { x = value; });
  }
};

// An owned array. New arrays are row-major; an owned copy of a view may keep
// the view's memory order (see DynArrayView::to_owned).
template <class T>
class DynArray {
 public:
  // An empty array of shape [0].
  DynArray() : shape_{0}, strides_{1} {}

  // An array of `shape` with every element `value`.
  static DynArray filled(ArrayShape shape, const T& value) {
    DynArray a = uninitialized(std::move(shape));
    std::fill_n(a.storage_.get(), a.storage_len_, value);
    return a;
  }

  // An array of `shape` whose elements are left for the caller to overwrite.
  static DynArray uninitialized(ArrayShape shape) {
    uint64_t n = detail::checked_element_count(shape, sizeof(T));
    ArrayStrides strides = row_major_strides(shape);
    return DynArray(n, 0, std::move(shape), std::move(strides));
  }

  // An array of `shape` holding `elements` in row-major order; their number
  // must be the product of the lengths.
  static DynArray from_vec(ArrayShape shape, std::vector<T> elements) {
    uint64_t n = detail::checked_element_count(shape, sizeof(T));
    if (elements.size() != n) detail::panic_element_count(shape, elements.size());
    DynArray a = uninitialized(std::move(shape));
    std::move(elements.begin(), elements.end(), a.storage_.get());
    return a;
  }

  DynArray(const DynArray& other)
      : DynArray(other.storage_len_, other.offset_, other.shape_, other.strides_) {
    std::copy_n(other.storage_.get(), storage_len_, storage_.get());
  }
  DynArray(DynArray&& other) noexcept
      : storage_(std::move(other.storage_)),
        storage_len_(std::exchange(other.storage_len_, 0)),
        offset_(std::exchange(other.offset_, 0)),
        shape_(std::exchange(other.shape_, ArrayShape{0})),
        strides_(std::exchange(other.strides_, ArrayStrides{1})) {}
  DynArray& operator=(const DynArray& other) {
    if (this != &other) *this = DynArray(other);
    return *this;
  }
  DynArray& operator=(DynArray&& other) noexcept {
    storage_ = std::move(other.storage_);
    storage_len_ = std::exchange(other.storage_len_, 0);
    offset_ = std::exchange(other.offset_, 0);
    shape_ = std::exchange(other.shape_, ArrayShape{0});
    strides_ = std::exchange(other.strides_, ArrayStrides{1});
    return *this;
  }

  const ArrayShape& shape() const { return shape_; }
  const ArrayStrides& strides() const { return strides_; }
  std::size_t ndim() const { return shape_.size(); }
  uint64_t len() const { return storage_len_; }
  bool is_empty() const { return storage_len_ == 0; }
  bool is_row_major() const { return korvane::is_row_major(shape_, strides_); }

  // The data position: the address of the element whose index is all 0.
  const T* data() const { return storage_.get() + offset_; }
  T* data() { return storage_.get() + offset_; }

  const T& at(std::span<const uint64_t> index) const {
    return data()[detail::offset_of(shape_, strides_, index)];
  }
  T& at(std::span<const uint64_t> index) { return data()[detail::offset_of(shape_, strides_, index)]; }
  const T& at(std::initializer_list<uint64_t> index) const {
    return at(std::span<const uint64_t>(index.begin(), index.size()));
  }
  T& at(std::initializer_list<uint64_t> index) {
    return at(std::span<const uint64_t>(index.begin(), index.size()));
  }

  DynArrayView<T> view() const { return DynArrayView<T>(data(), shape_, strides_); }
  DynArrayViewMut<T> view_mut() { return DynArrayViewMut<T>(data(), shape_, strides_); }

  // The elements as they lie in memory (row-major for a row-major array).
  std::span<const T> memory() const { return {storage_.get(), storage_len_}; }
  std::span<T> memory() { return {storage_.get(), storage_len_}; }

  // The elements in row-major order, when the array is row-major.
  std::optional<std::span<const T>> as_slice() const {
    if (!is_row_major()) return std::nullopt;
    return memory();
  }
  std::optional<std::span<T>> as_slice() {
    if (!is_row_major()) return std::nullopt;
    return memory();
  }

  // The elements in row-major order.
  std::vector<T> to_vec() const { return view().to_vec(); }

  // Equal shapes and equal elements at every index.
  friend bool operator==(const DynArray& a, const DynArray& b) {
    return a.shape_ == b.shape_ && a.to_vec() == b.to_vec();
  }

 private:
  friend class DynArrayView<T>;

  DynArray(uint64_t storage_len, int64_t offset, ArrayShape shape, ArrayStrides strides)
      : storage_(storage_len == 0 ? nullptr : std::make_unique_for_overwrite<T[]>(storage_len)),
        storage_len_(storage_len),
        offset_(offset),
        shape_(std::move(shape)),
        strides_(std::move(strides)) {}

  std::unique_ptr<T[]> storage_;
  uint64_t storage_len_ = 0;
  int64_t offset_ = 0;  // of the data position within the storage
  ArrayShape shape_;
  ArrayStrides strides_;
};

// A row-major array that is either borrowed (a view that already was
// row-major) or owned (a row-major copy). Not copyable: the view of an owned
// form points into its own storage.
template <class T>
class CowArray {
 public:
  explicit CowArray(DynArrayView<T> borrowed) : view_(std::move(borrowed)) {}
  explicit CowArray(DynArray<T> owned) : owned_(std::move(owned)), view_(owned_->view()) {}
  CowArray(CowArray&&) noexcept = default;
  CowArray& operator=(CowArray&&) noexcept = default;
  CowArray(const CowArray&) = delete;
  CowArray& operator=(const CowArray&) = delete;

  bool is_borrowed() const { return !owned_.has_value(); }
  const DynArrayView<T>& view() const { return view_; }
  // The elements in row-major order, contiguous.
  std::span<const T> elements() const { return {view_.data(), view_.len()}; }

 private:
  std::optional<DynArray<T>> owned_;
  DynArrayView<T> view_;
};

template <class T>
DynArray<T> DynArrayView<T>::to_owned() const {
  const ArrayShape& shape = this->shape_;
  const ArrayStrides& strides = this->strides_;
  uint64_t n = detail::checked_element_count(shape, sizeof(T));
  if (n == 0) return DynArray<T>::uninitialized(shape);
  if (std::optional<int64_t> start = detail::contiguous_block_start(shape, strides)) {
    DynArray<T> out(n, -*start, shape, strides);
    std::copy_n(this->data_ + *start, n, out.storage_.get());
    return out;
  }
  DynArray<T> out = DynArray<T>::uninitialized(shape);
  T* dst = out.storage_.get();
  this->for_each([&](const T& x) { *dst++ = x; });
  return out;
}

template <class T>
CowArray<T> DynArrayView<T>::as_row_major() const {
  if (this->is_row_major()) return CowArray<T>(*this);
  DynArray<T> out = DynArray<T>::uninitialized(this->shape_);
  T* dst = out.memory().data();
  this->for_each([&](const T& x) { *dst++ = x; });
  return CowArray<T>(std::move(out));
}

}  // namespace korvane

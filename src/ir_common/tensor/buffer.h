// Host data buffers: a byte view (offset and size) of a shared,
// reference-counted memory block. Copies share the block; writing through a
// buffer whose block is shared first gives that buffer a private copy of the
// whole block (copy-on-write). Blocks made here are aligned to 4096 bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace korvane {

class ValueTree;
class RecordReadError;
class Writer;
class Reader;

// The alignment of every block made here, and the placeholder address of a
// block without storage.
inline constexpr uint64_t BUFFER_ALIGNMENT = 4096;
// The largest size a new block may have: 2^63 - 4096.
inline constexpr uint64_t MAX_BUFFER_SIZE = 9223372036854771712ULL;

// Frees a block made by `Buffer::allocate`; stops for a capacity above
// `MAX_BUFFER_SIZE`.
void release_aligned(uint8_t* ptr, uint64_t capacity);

// One shared block of bytes and what to run when its last holder lets go.
class BufferMemory {
 public:
  using ReleaseFunction = void (*)(uint8_t* ptr, uint64_t capacity);

  // Nothing to run (the empty block).
  struct None {};
  // A plain function called with the block's address and capacity.
  struct Function {
    ReleaseFunction function = nullptr;
  };
  // An owned callable with captured state (memory of an outside owner, an
  // adopted element vector); called once, then destroyed.
  struct Closure {
    std::function<void(uint8_t*, uint64_t)> function;
  };
  // An adopted byte vector, released with it; `Buffer::into_vec` can hand
  // it back without copying.
  struct ByteVec {
    std::vector<uint8_t> bytes;
  };
  using Release = std::variant<None, Function, Closure, ByteVec>;

  BufferMemory(Release release, uint8_t* ptr, uint64_t capacity)
      : release_(std::move(release)), ptr_(ptr), capacity_(capacity) {}
  BufferMemory(const BufferMemory&) = delete;
  BufferMemory& operator=(const BufferMemory&) = delete;
  ~BufferMemory();

  uint8_t* ptr() const { return ptr_; }
  uint64_t capacity() const { return capacity_; }
  const Release& release() const { return release_; }

  // A new 4096-aligned block of the same capacity holding a copy of all its
  // bytes, released with `release_aligned`.
  static std::shared_ptr<BufferMemory> clone(const BufferMemory& block);

  // The empty block: no storage, address 4096, capacity 0.
  static std::shared_ptr<BufferMemory> empty();

 private:
  friend class Buffer;

  Release release_;
  uint8_t* ptr_;
  uint64_t capacity_;
};

class Buffer {
 public:
  // The empty buffer: offset 0, size 0, on a fresh empty block.
  Buffer();

  // A new 4096-aligned block of exactly `size` bytes, not initialised. Stops
  // above `MAX_BUFFER_SIZE`.
  static Buffer allocate(uint64_t size);
  // The same with every byte 0.
  static Buffer new_zeroed(uint64_t size);
  // Adopts the vector's storage without copying: offset 0, size = length ×
  // element size, capacity = the vector's capacity × element size.
  template <class T>
    requires std::is_trivially_copyable_v<T>
  static Buffer from_vec(std::vector<T> elements);
  // Wraps memory that another object owns; `release` runs once when the last
  // holder lets go.
  static Buffer from_raw_parts(uint8_t* ptr, uint64_t len, std::function<void()> release);
  // A new block holding a copy of the elements' bytes.
  template <class T>
    requires std::is_trivially_copyable_v<T>
  static Buffer from_slice(std::span<const T> elements);
  // A buffer from a JSON array of byte values 0..=255, adopted as a byte
  // vector (so not page-aligned).
  static Result<Buffer, RecordReadError> deserialize(const ValueTree& value);

  const std::shared_ptr<BufferMemory>& mem() const { return mem_; }
  uint64_t offset() const { return offset_; }
  uint64_t size() const { return size_; }

  // The block of this buffer for writing: when another buffer shares it,
  // this buffer first moves to a private copy of the whole block.
  BufferMemory& memory_mut();
  // Whether no other buffer refers to this buffer's block.
  bool is_unique() const { return mem_.use_count() == 1; }

  // The view's bytes; stops with a range error when offset + size leaves the
  // block.
  std::span<const uint8_t> as_bytes() const;
  std::span<uint8_t> as_bytes_mut();

  // A buffer on the same block at `offset` bytes into this view. Error
  // "Condition failed: `self.offset + offset + size <= self.mem.capacity`"
  // when it would leave the block (not this view).
  Result<Buffer> view(uint64_t offset, uint64_t size) const;
  // Stops with "assertion failed: self.offset + size <= self.mem.capacity".
  void set_size(uint64_t size);

  // The view's bytes as an owned vector; an adopted byte vector that this
  // buffer alone holds from offset 0 is handed back without copying.
  std::vector<uint8_t> into_vec() &&;

  // Replaces the buffer by a fresh empty one, dropping its hold on the old
  // block.
  void reset() { *this = Buffer(); }
  // A new buffer whose every byte of this view is 0 or 1 (non-zero gives 1).
  Buffer normalize_bool() &&;
  // The view's bytes as signed 4-bit pairs, low nibble first, one
  // sign-extended value per byte.
  std::vector<uint8_t> unpack_int4() const;

  // Equal sizes and equal bytes; blocks and offsets do not matter.
  friend bool operator==(const Buffer& a, const Buffer& b);

 private:
  Buffer(std::shared_ptr<BufferMemory> mem, uint64_t offset, uint64_t size)
      : mem_(std::move(mem)), offset_(offset), size_(size) {}
  static Buffer adopt_bytes(std::vector<uint8_t> bytes);
  // The bytes that exist of this view: from offset, at most size, never past
  // the block.
  std::span<const uint8_t> existing_bytes() const;

  std::shared_ptr<BufferMemory> mem_;
  uint64_t offset_ = 0;
  uint64_t size_ = 0;
};

// Stored form: the view's bytes (a CBOR byte string; a sequence of byte
// values in JSON and YAML). Read into a new block of its own.
void kv_write(Writer& w, const Buffer& buffer);
bool kv_read(Reader& r, Buffer& buffer);

namespace buffer_op {
// Copies `len` bytes from `src` (from `src_offset` into its view) to `dst`
// (from `dst_offset` into its view), making `dst` unique first. Any range
// outside its view stops with a range error before anything is copied.
void copy_bytes(Buffer& dst, const Buffer& src, uint64_t src_offset, uint64_t len, uint64_t dst_offset);
}  // namespace buffer_op

namespace buffer_detail {
// "range end index {end} out of range for slice of length {len}" and kin.
[[noreturn]] void panic_range(uint64_t start, uint64_t end, uint64_t len);
[[noreturn]] void panic_range_overflow(uint64_t start, uint64_t len);
}  // namespace buffer_detail

template <class T>
  requires std::is_trivially_copyable_v<T>
Buffer Buffer::from_vec(std::vector<T> elements) {
  if constexpr (std::is_same_v<T, uint8_t>) {
    return adopt_bytes(std::move(elements));
  } else {
    uint64_t size = elements.size() * sizeof(T);
    uint64_t capacity = elements.capacity() * sizeof(T);
    auto* ptr = reinterpret_cast<uint8_t*>(elements.data());
    if (capacity == 0) return Buffer();
    auto owner = std::make_shared<std::vector<T>>(std::move(elements));
    auto block = std::make_shared<BufferMemory>(
        BufferMemory::Closure{[owner](uint8_t*, uint64_t) mutable { owner.reset(); }}, ptr, capacity);
    return Buffer(std::move(block), 0, size);
  }
}

template <class T>
  requires std::is_trivially_copyable_v<T>
Buffer Buffer::from_slice(std::span<const T> elements) {
  uint64_t n = elements.size_bytes();
  Buffer b = allocate(n);
  if (n != 0) std::memcpy(b.mem_->ptr(), elements.data(), n);
  return b;
}

}  // namespace korvane

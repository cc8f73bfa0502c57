#include "ir_common/tensor/buffer.h"

#include <cstdlib>
#include <new>

#include <fmt/core.h>

#include "base/check.h"
#include "base/int_math.h"
#include "serde/value_tree.h"

namespace korvane {

namespace buffer_detail {

void panic_range(uint64_t start, uint64_t end, uint64_t len) {
  if (start > end) KV_PANIC("slice index starts at {} but ends at {}", start, end);
  KV_PANIC("range end index {} out of range for slice of length {}", end, len);
}

void panic_range_overflow(uint64_t start, uint64_t len) {
  KV_PANIC("range end index overflows: start {} + length {} for a slice", start, len);
}

}  // namespace buffer_detail

namespace {

uint8_t* empty_address() { return reinterpret_cast<uint8_t*>(BUFFER_ALIGNMENT); }

// A new 4096-aligned block of `size` bytes; stops above the size limit or
// when the system refuses the memory.
std::shared_ptr<BufferMemory> aligned_block(uint64_t size) {
  if (size > MAX_BUFFER_SIZE)
    KV_PANIC("cannot allocate a host buffer of {} bytes: the largest is {}", size, MAX_BUFFER_SIZE);
  if (size == 0) return std::make_shared<BufferMemory>(BufferMemory::Function{release_aligned}, empty_address(), 0);
  void* p = nullptr;
  if (posix_memalign(&p, BUFFER_ALIGNMENT, size) != 0 || p == nullptr) throw std::bad_alloc();
  return std::make_shared<BufferMemory>(BufferMemory::Function{release_aligned}, static_cast<uint8_t*>(p), size);
}

// Checks [start, start + len) against a range of `total` bytes.
void check_range(uint64_t start, uint64_t len, uint64_t total) {
  auto end = checked_add(start, len);
  if (!end) buffer_detail::panic_range_overflow(start, len);
  if (*end > total) buffer_detail::panic_range(start, *end, total);
}

}  // namespace

void release_aligned(uint8_t* ptr, uint64_t capacity) {
  if (capacity > MAX_BUFFER_SIZE)
    KV_PANIC("cannot release a host buffer of {} bytes: the largest is {}", capacity, MAX_BUFFER_SIZE);
  if (capacity != 0) std::free(ptr);
}

BufferMemory::~BufferMemory() {
  Release release = std::exchange(release_, None{});
  if (auto* f = std::get_if<Function>(&release)) {
    if (f->function != nullptr) {
      try {
        f->function(ptr_, capacity_);
      } catch (...) {
        // A destructor must not throw; the only failure is the size limit,
        // which blocks made here never reach.
      }
    }
  } else if (auto* c = std::get_if<Closure>(&release)) {
    if (c->function) c->function(ptr_, capacity_);
  }
  // A `ByteVec` frees its vector as `release` goes out of scope.
}

std::shared_ptr<BufferMemory> BufferMemory::clone(const BufferMemory& block) {
  auto copy = aligned_block(block.capacity_);
  if (block.capacity_ != 0) std::memcpy(copy->ptr_, block.ptr_, block.capacity_);
  return copy;
}

std::shared_ptr<BufferMemory> BufferMemory::empty() {
  return std::make_shared<BufferMemory>(None{}, empty_address(), 0);
}

Buffer::Buffer() : mem_(BufferMemory::empty()) {}

Buffer Buffer::allocate(uint64_t size) { return Buffer(aligned_block(size), 0, size); }

Buffer Buffer::new_zeroed(uint64_t size) {
  Buffer b = allocate(size);
  if (size != 0) std::memset(b.mem_->ptr(), 0, size);
  return b;
}

Buffer Buffer::adopt_bytes(std::vector<uint8_t> bytes) {
  uint64_t size = bytes.size();
  uint64_t capacity = bytes.capacity();
  uint8_t* ptr = capacity == 0 ? empty_address() : bytes.data();
  auto block = std::make_shared<BufferMemory>(BufferMemory::ByteVec{std::move(bytes)}, ptr, capacity);
  return Buffer(std::move(block), 0, size);
}

Buffer Buffer::from_raw_parts(uint8_t* ptr, uint64_t len, std::function<void()> release) {
  auto block = std::make_shared<BufferMemory>(
      BufferMemory::Closure{[release = std::move(release)](uint8_t*, uint64_t) {
        if (release) release();
      }},
      ptr, len);
  return Buffer(std::move(block), 0, len);
}

Result<Buffer, RecordReadError> Buffer::deserialize(const ValueTree& value) {
  if (value.kind() != ValueTree::Kind::Array)
    return std::unexpected(RecordReadError::invalid_value("array"));
  std::vector<uint8_t> bytes;
  bytes.reserve(value.items().size());
  for (const ValueTree& item : value.items()) {
    uint64_t v = 0;
    if (item.kind() == ValueTree::Kind::Unsigned) {
      v = item.as_unsigned();
    } else if (item.kind() == ValueTree::Kind::Signed && item.as_signed() >= 0) {
      v = static_cast<uint64_t>(item.as_signed());
    } else {
      return std::unexpected(RecordReadError::invalid_value("unsigned integer"));
    }
    if (v > 255) return std::unexpected(RecordReadError::invalid_value("unsigned integer"));
    bytes.push_back(static_cast<uint8_t>(v));
  }
  return adopt_bytes(std::move(bytes));
}

BufferMemory& Buffer::memory_mut() {
  if (mem_.use_count() != 1) mem_ = BufferMemory::clone(*mem_);
  return *mem_;
}

std::span<const uint8_t> Buffer::as_bytes() const {
  check_range(offset_, size_, mem_->capacity());
  if (size_ == 0) return {};
  return {mem_->ptr() + offset_, size_};
}

std::span<uint8_t> Buffer::as_bytes_mut() {
  BufferMemory& block = memory_mut();
  check_range(offset_, size_, block.capacity());
  if (size_ == 0) return {};
  return {block.ptr() + offset_, size_};
}

Result<Buffer> Buffer::view(uint64_t offset, uint64_t size) const {
  auto start = checked_add(offset_, offset);
  auto end = start ? checked_add(*start, size) : std::nullopt;
  KV_ENSURE(end && *end <= mem_->capacity(), "self.offset + offset + size <= self.mem.capacity");
  return Buffer(mem_, *start, size);
}

void Buffer::set_size(uint64_t size) {
  auto end = checked_add(offset_, size);
  if (!end || *end > mem_->capacity()) panic_assertion_failed("self.offset + size <= self.mem.capacity");
  size_ = size;
}

std::vector<uint8_t> Buffer::into_vec() && {
  std::shared_ptr<BufferMemory> mem = std::move(mem_);
  uint64_t offset = std::exchange(offset_, 0);
  uint64_t size = std::exchange(size_, 0);
  mem_ = BufferMemory::empty();
  if (offset == 0 && mem.use_count() == 1) {
    if (auto* v = std::get_if<BufferMemory::ByteVec>(&mem->release_)) {
      check_range(0, size, mem->capacity());
      std::vector<uint8_t> bytes = std::move(v->bytes);
      mem->release_ = BufferMemory::None{};
      bytes.resize(size);
      return bytes;
    }
  }
  check_range(offset, size, mem->capacity());
  if (size == 0) return {};
  return std::vector<uint8_t>(mem->ptr() + offset, mem->ptr() + offset + size);
}

std::span<const uint8_t> Buffer::existing_bytes() const {
  uint64_t capacity = mem_->capacity();
  if (offset_ >= capacity) return {};
  uint64_t n = std::min(size_, capacity - offset_);
  if (n == 0) return {};
  return {mem_->ptr() + offset_, n};
}

Buffer Buffer::normalize_bool() && {
  std::span<const uint8_t> bytes = existing_bytes();
  std::vector<uint8_t> out(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) out[i] = bytes[i] != 0 ? 1 : 0;
  reset();
  return adopt_bytes(std::move(out));
}

std::vector<uint8_t> Buffer::unpack_int4() const {
  std::span<const uint8_t> bytes = existing_bytes();
  std::vector<uint8_t> out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(static_cast<uint8_t>(static_cast<int8_t>(b << 4) >> 4));
    out.push_back(static_cast<uint8_t>(static_cast<int8_t>(b) >> 4));
  }
  return out;
}

bool operator==(const Buffer& a, const Buffer& b) {
  std::span<const uint8_t> x = a.as_bytes();
  std::span<const uint8_t> y = b.as_bytes();
  return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size()) == 0);
}

namespace buffer_op {

void copy_bytes(Buffer& dst, const Buffer& src, uint64_t src_offset, uint64_t len, uint64_t dst_offset) {
  std::span<const uint8_t> from = src.as_bytes();
  check_range(src_offset, len, from.size());
  // Keep the source block alive while `dst` may move to a private copy.
  std::shared_ptr<BufferMemory> keep = src.mem();
  std::span<uint8_t> to = dst.as_bytes_mut();
  check_range(dst_offset, len, to.size());
  if (len != 0) std::memmove(to.data() + dst_offset, from.data() + src_offset, len);
}

}  // namespace buffer_op

}  // namespace korvane

#include "ir_common/tensor/buffer.h"

#include <cstring>
#include <numeric>

#include <gtest/gtest.h>

#include "base/panic_text.h"
#include "ir_common/tensor/buffer_view.h"
#include "serde/value_tree.h"

namespace korvane {
namespace {

Buffer bytes_buffer(std::vector<uint8_t> bytes) { return Buffer::from_vec(std::move(bytes)); }

std::vector<uint8_t> bytes_of(const Buffer& b) {
  auto s = b.as_bytes();
  return {s.begin(), s.end()};
}

using korvane::testkit::panic_text;

TEST(TensorBuffer, ConstructionAndAlignment) {
  Buffer empty;
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(empty.mem()->capacity(), 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(empty.mem()->ptr()), 4096u);
  EXPECT_TRUE(std::holds_alternative<BufferMemory::None>(empty.mem()->release()));

  Buffer zero = Buffer::allocate(0);
  EXPECT_EQ(zero.size(), 0u);
  EXPECT_TRUE(zero.as_bytes().empty());

  Buffer b = Buffer::new_zeroed(100);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.mem()->ptr()) % 4096, 0u);
  EXPECT_EQ(b.mem()->capacity(), 100u);
  EXPECT_EQ(bytes_of(b), std::vector<uint8_t>(100, 0));

  EXPECT_EQ(panic_text([] { Buffer::allocate(MAX_BUFFER_SIZE + 1); }),
            "cannot allocate a host buffer of 9223372036854771713 bytes: the largest is 9223372036854771712");

  std::vector<int32_t> v{1, 2, 3};
  v.reserve(8);
  const int32_t* data = v.data();
  Buffer typed = Buffer::from_vec(std::move(v));
  EXPECT_EQ(typed.size(), 12u);
  EXPECT_EQ(typed.mem()->capacity(), 32u);
  EXPECT_EQ(typed.mem()->ptr(), reinterpret_cast<const uint8_t*>(data));

  bool released = false;
  uint8_t outside[4] = {1, 2, 3, 4};
  {
    Buffer raw = Buffer::from_raw_parts(outside, 4, [&] { released = true; });
    Buffer copy = raw;
    EXPECT_EQ(bytes_of(copy), (std::vector<uint8_t>{1, 2, 3, 4}));
  }
  EXPECT_TRUE(released);

  std::vector<float> f{1.5f};
  Buffer from_slice = Buffer::from_slice(std::span<const float>(f));
  EXPECT_EQ(from_slice.size(), 4u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(from_slice.mem()->ptr()) % 4096, 0u);
}

TEST(TensorBuffer, ViewsAndSizes) {
  Buffer block = Buffer::new_zeroed(100);
  Buffer small = *block.view(0, 10);
  // A view is bounded by the block, not by the view it was made from.
  Buffer far = *small.view(50, 50);
  EXPECT_EQ(far.offset(), 50u);
  EXPECT_EQ(far.size(), 50u);
  EXPECT_EQ(far.mem(), block.mem());

  auto past = small.view(50, 51);
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().message(), "Condition failed: `self.offset + offset + size <= self.mem.capacity`");

  small.set_size(100);
  EXPECT_EQ(small.size(), 100u);
  EXPECT_EQ(panic_text([&] { far.set_size(51); }), "assertion failed: self.offset + size <= self.mem.capacity");
}

TEST(TensorBuffer, CopyOnWrite) {
  Buffer b = Buffer::new_zeroed(64);
  Buffer view = *b.view(8, 4);
  Buffer a = view;
  a.as_bytes_mut()[0] = 7;
  EXPECT_NE(a.mem(), b.mem());
  EXPECT_EQ(a.mem()->capacity(), 64u);
  EXPECT_EQ(bytes_of(view)[0], 0);
  EXPECT_EQ(bytes_of(a)[0], 7);
  // The sole holder writes in place.
  const BufferMemory* before = a.mem().get();
  a.as_bytes_mut()[1] = 9;
  EXPECT_EQ(a.mem().get(), before);
  // The copy never keeps an adopted vector's release.
  Buffer adopted = bytes_buffer({1, 2, 3});
  Buffer other = adopted;
  other.memory_mut();
  EXPECT_TRUE(std::holds_alternative<BufferMemory::Function>(other.mem()->release()));
  EXPECT_TRUE(std::holds_alternative<BufferMemory::ByteVec>(adopted.mem()->release()));
}

TEST(TensorBuffer, Equality) {
  Buffer a;
  Buffer b;
  EXPECT_NE(a.mem(), b.mem());
  EXPECT_TRUE(a == b);
  Buffer x = bytes_buffer({9, 1, 2});
  Buffer y = bytes_buffer({1, 2, 5, 5});
  EXPECT_TRUE(*x.view(1, 2) == *y.view(0, 2));
  EXPECT_FALSE(*x.view(1, 2) == *y.view(0, 3));
  Buffer broken = bytes_buffer({1});
  Buffer wide = *bytes_buffer({1, 2}).view(0, 1);
  wide.set_size(2);
  EXPECT_FALSE(broken == wide);
}

TEST(TensorBuffer, IntoVec) {
  std::vector<uint8_t> bytes{1, 2, 3, 4};
  const uint8_t* storage = bytes.data();
  ValueTree json = ValueTree::array(
      {ValueTree::unsigned_int(1), ValueTree::unsigned_int(2), ValueTree::unsigned_int(255)});
  Buffer d = *Buffer::deserialize(json);
  const uint8_t* d_storage = d.mem()->ptr();
  std::vector<uint8_t> back = std::move(d).into_vec();
  EXPECT_EQ(back, (std::vector<uint8_t>{1, 2, 255}));
  EXPECT_EQ(back.data(), d_storage);

  Buffer shared = Buffer::from_vec(std::move(bytes));
  Buffer second = shared;
  std::vector<uint8_t> copy = std::move(shared).into_vec();
  EXPECT_NE(copy.data(), storage);
  EXPECT_EQ(bytes_of(second), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(std::move(*second.view(1, 2)).into_vec(), (std::vector<uint8_t>{2, 3}));
  EXPECT_EQ(Buffer::new_zeroed(3).into_vec(), (std::vector<uint8_t>{0, 0, 0}));
}

TEST(TensorBuffer, DeserializeErrors) {
  struct Case {
    ValueTree value;
    std::string expected;
  };
  std::vector<Case> cases = {
      {ValueTree::string("x"), "array"},
      {ValueTree::array({ValueTree::unsigned_int(256)}), "unsigned integer"},
      {ValueTree::array({ValueTree::signed_int(-1)}), "unsigned integer"},
      {ValueTree::array({ValueTree::floating(1.0)}), "unsigned integer"},
  };
  for (const Case& c : cases) {
    auto r = Buffer::deserialize(c.value);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), RecordReadError::Kind::InvalidValue);
    EXPECT_EQ(r.error().text(), c.expected);
  }
}

TEST(TensorBuffer, ResetNormalizeUnpackCopy) {
  Buffer shared = bytes_buffer({5, 6});
  Buffer t = shared;
  t.reset();
  EXPECT_EQ(t.size(), 0u);
  EXPECT_EQ(bytes_of(shared), (std::vector<uint8_t>{5, 6}));

  Buffer bools = std::move(*bytes_buffer({9, 0, 2, 255, 1}).view(1, 4)).normalize_bool();
  EXPECT_EQ(bools.offset(), 0u);
  EXPECT_EQ(bytes_of(bools), (std::vector<uint8_t>{0, 1, 1, 1}));

  Buffer packed = *bytes_buffer({0x00, 0x7F, 0x80}).view(1, 2);
  EXPECT_EQ(packed.unpack_int4(), (std::vector<uint8_t>{0xFF, 0x07, 0x00, 0xF8}));

  Buffer dst = bytes_buffer({0, 0, 0, 0});
  Buffer dst_other = dst;
  Buffer src = bytes_buffer({1, 2, 3});
  buffer_op::copy_bytes(dst, src, 1, 2, 2);
  EXPECT_EQ(bytes_of(dst), (std::vector<uint8_t>{0, 0, 2, 3}));
  EXPECT_EQ(bytes_of(dst_other), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(panic_text([&] { buffer_op::copy_bytes(dst, src, 2, 2, 0); }),
            "range end index 4 out of range for slice of length 3");
  EXPECT_EQ(panic_text([&] { buffer_op::copy_bytes(dst, src, 0, 2, 3); }),
            "range end index 5 out of range for slice of length 4");
  EXPECT_EQ(bytes_of(dst), (std::vector<uint8_t>{0, 0, 2, 3}));
}

// ---- typed views ----

struct ViewCase {
  std::string name;
  std::function<Result<void>(Buffer&)> view;
  std::string error;  // empty: success
};

TEST(TensorBufferView, Checks) {
  Buffer b20 = Buffer::new_zeroed(20);
  Buffer at2 = *Buffer::new_zeroed(64).view(2, 16);
  Buffer bools = bytes_buffer({0, 1, 1, 2, 1});
  std::vector<ViewCase> cases = {
      {"end equals size", [](Buffer& b) { return check_view<float>(b, {{5}, {}}, 0); }, ""},
      {"one element more",
       [](Buffer& b) { return check_view<float>(b, {{2, 3}, {}}, 0); },
       "out of bounds for ShapeWithStride { shape: [2, 3], stride: [] } - end: 24, offset: 0, size: 20"},
      {"offset pushes past",
       [](Buffer& b) { return check_view<float>(b, {{2}, {}}, 4); },
       "out of bounds for ShapeWithStride { shape: [2], stride: [] } - end: 24, offset: 0, size: 20"},
      {"zero axis, offset at end", [](Buffer& b) { return check_view<uint8_t>(b, {{0, 3}, {1, 1}}, 20); }, ""},
      {"no axes spans one", [](Buffer& b) { return check_view<double>(b, {{}, {}}, 1); }, ""},
      {"no axes past the end",
       [](Buffer& b) { return check_view<double>(b, {{}, {}}, 2); },
       "out of bounds for ShapeWithStride { shape: [], stride: [] } - end: 24, offset: 0, size: 20"},
      {"strided span 7",
       [](Buffer& b) { return check_view<int16_t>(b, {{2, 3}, {4, 1}}, 4); },
       "out of bounds for ShapeWithStride { shape: [2, 3], stride: [4, 1] } - end: 22, offset: 0, size: 20"},
      {"overflow", [](Buffer& b) { return check_view<int64_t>(b, {{1ULL << 61}, {}}, 0); }, "overflow"},
  };
  for (ViewCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<void> r = c.view(b20);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().message();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  auto misaligned = array_view<float>(at2, {{2}, {}}, 0);
  ASSERT_FALSE(misaligned.has_value());
  EXPECT_EQ(misaligned.error().message(),
            fmt::format("pointer {:#x} not aligned to 4 for type f32",
                        reinterpret_cast<uintptr_t>(at2.mem()->ptr()) + 2));
  EXPECT_TRUE(array_view<int16_t>(at2, {{2}, {}}, 0).has_value());
  EXPECT_TRUE(array_view<uint8_t>(at2, {{2}, {}}, 1).has_value());

  auto bad_bool = array_view<bool>(bools, {{5}, {}}, 0);
  ASSERT_FALSE(bad_bool.has_value());
  EXPECT_EQ(bad_bool.error().message(), "invalid bool at element 3: 0x02");
  // A strided view tests the bytes it steps over too.
  auto strided_bool = array_view<bool>(bools, {{2}, {4}}, 0);
  ASSERT_FALSE(strided_bool.has_value());
  EXPECT_EQ(strided_bool.error().message(), "invalid bool at element 3: 0x02");
  EXPECT_TRUE(array_view<bool>(bools, {{3}, {}}, 0).has_value());
  EXPECT_TRUE(array_view_uninit<bool>(bools, {{5}, {}}, 0).has_value());
  EXPECT_TRUE(array_view<bool>(bools, {{0}, {1}}, 5).has_value());
}

TEST(TensorBufferView, ReadAndWrite) {
  std::vector<int32_t> values(12);
  std::iota(values.begin(), values.end(), 0);
  Buffer b = Buffer::from_vec(values);
  auto v = *array_view<int32_t>(b, {{2, 3}, {4, 1}}, 1);
  EXPECT_EQ(v.to_vec(), (std::vector<int32_t>{1, 2, 3, 5, 6, 7}));

  Buffer other = b;
  auto failed = array_view_mut<double>(other, {{2}, {}}, 6);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(other.mem(), b.mem());  // a failed mutable view leaves the block shared

  auto m = *array_view_mut<int32_t>(other, {{3}, {}}, 0);
  m.fill(-1);
  EXPECT_NE(other.mem(), b.mem());
  EXPECT_EQ(array_view<int32_t>(b, {{3}, {}}, 0)->to_vec(), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(array_view<int32_t>(other, {{4}, {}}, 0)->to_vec(), (std::vector<int32_t>{-1, -1, -1, 3}));
}

}  // namespace
}  // namespace korvane

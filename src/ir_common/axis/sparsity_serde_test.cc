#include <gtest/gtest.h>

#include "ir_common/axis/axis_tag.h"
#include "ir_common/axis/sparsity.h"
#include "serde/compact.h"
#include "serde/json.h"

namespace korvane {
namespace {

template <class T>
void expect_round_trip(const T& value, const std::string& json) {
  EXPECT_EQ(to_json(value), json);
  Result<T> back = from_json<T>(json);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, value);
  Result<T> compact = from_compact<T>(to_compact(value));
  ASSERT_TRUE(compact.has_value()) << compact.error().message();
  EXPECT_EQ(*compact, value);
}

TEST(AxisStoredForms, SparseAxisRecords) {
  expect_round_trip(AxisTagLabel("h"), R"({"inner":"h"})");
  expect_round_trip(SparseAxisSymbol("s"), R"({"inner":"s"})");
  expect_round_trip(SparseAxis{"s", 8, 2}, R"({"symbol":{"inner":"s"},"valid_length":8,"stride":2})");
  expect_round_trip(SparseLabelStride{SparseAxis{"s", 8, 2}, "k", 4},
                    R"({"sparse_axis":{"symbol":{"inner":"s"},"valid_length":8,"stride":2},"label":{"inner":"k"},"stride":4})");
  // A label read back is owned text.
  Result<AxisTagLabel> read = from_json<AxisTagLabel>(R"({"inner":"7"})");
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->is_static());
  EXPECT_EQ(*read, AxisTagLabel::from_index(7));
}

TEST(AxisStoredForms, Sparsity) {
  using IPattern = ValidPattern<uint8_t, uint64_t>;
  const IndexedSparsity indexed{IndexedSparsity::Sparse{
      SparsePattern<uint8_t, uint64_t>{IPattern{IPattern::Linear{ValidPatternAxis<uint8_t, uint64_t>{0, 0, 384, 512, true}}},
                                       {BatchAxis<uint8_t, uint64_t>{1, 0, 8, 8}}},
      TensorIndex{12}}};
  expect_round_trip(indexed,
                    R"({"Sparse":{"pattern":{"valid_pattern":{"Linear":{"axis":{"key":0,"offset":0,"size":384,)"
                    R"("original_size":512,"is_reduce":true}}},"batch_axes":[{"key":1,"offset":0,"size":8,)"
                    R"("original_size":8}]},"valid_len":12}})");
  expect_round_trip(IndexedSparsity{IndexedSparsity::None{}}, R"("None")");
  using KPattern = ValidPattern<NoKey, uint64_t>;
  const KeylessSparsity keyless{KeylessSparsity::Sparse{SparsePattern<NoKey, uint64_t>{KPattern{KPattern::NonZero{}}, {BatchAxis<NoKey, uint64_t>{NoKey{}, 1, 2, 4}}}, std::nullopt}};
  expect_round_trip(keyless,
                    R"({"Sparse":{"pattern":{"valid_pattern":"NonZero","batch_axes":[{"key":null,"offset":1,"size":2,)"
                    R"("original_size":4}]},"valid_len":null}})");
  using LPattern = ValidPattern<AxisTagLabel, uint64_t>;
  const LabelledSparsity labelled{LabelledSparsity::Sparse{SparsePattern<AxisTagLabel, uint64_t>{LPattern{LPattern::FullSquare{
      ValidPatternAxis<AxisTagLabel, uint64_t>{"a", 0, 2, 2, false}, ValidPatternAxis<AxisTagLabel, uint64_t>{"b", 0, 2, 2, false}}}, {}}, TensorIndex{3}}};
  expect_round_trip(labelled,
                    R"({"Sparse":{"pattern":{"valid_pattern":{"FullSquare":{"axis1":{"key":{"inner":"a"},"offset":0,"size":2,)"
                    R"("original_size":2,"is_reduce":false},"axis2":{"key":{"inner":"b"},"offset":0,"size":2,)"
                    R"("original_size":2,"is_reduce":false}}},"batch_axes":[]},"valid_len":3}})");
  // Compact form: variant index as 4 bytes, then the fields.
  const std::vector<uint8_t> none_bytes = {0, 0, 0, 0};
  EXPECT_EQ(to_compact(IndexedSparsity{IndexedSparsity::None{}}), none_bytes);
  const std::vector<uint8_t> axis_bytes = {1, 0, 0, 0, 0, 0, 0, 0, 0x73, 8, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(to_compact(SparseAxis{"s", 8, 2}), axis_bytes);
}

}  // namespace
}  // namespace korvane

#include "base/fxhash.h"

#include <string>
#include <unordered_map>

#include <gtest/gtest.h>

namespace korvane {
namespace {

enum class Kind : uint8_t { A, B };

TEST(FxHash, FixedValuesForEveryKeyKind) {
  // The hash is unseeded: the same key hashes the same in every run.
  FxHasher h;
  h.write_u64(1);
  EXPECT_EQ(h.finish(), FxHasher::SEED);
  EXPECT_EQ(FxHash{}(uint64_t{1}), FxHasher::SEED);
  EXPECT_EQ(FxHash{}(int8_t{-1}), FxHash{}(uint8_t{0xff}));
  EXPECT_EQ(FxHash{}(Kind::B), FxHash{}(1));
  EXPECT_EQ(FxHash{}(std::string("ab")), FxHash{}(std::string_view("ab")));
  EXPECT_NE(FxHash{}(std::string("ab")), FxHash{}(std::string("ba")));

  std::unordered_map<int, int, FxHash> by_int{{1, 2}};
  std::unordered_map<Kind, int, FxHash> by_kind{{Kind::A, 3}};
  EXPECT_EQ(by_int.at(1), 2);
  EXPECT_EQ(by_kind.at(Kind::A), 3);
}

}  // namespace
}  // namespace korvane

#include "base/ordered_map.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace korvane {
namespace {

template <class K, class V>
std::vector<std::pair<K, V>> items(const OrderedMap<K, V>& m) {
  return {m.begin(), m.end()};
}

using Items = std::vector<std::pair<std::string, int>>;

TEST(OrderedMap, IteratesInInsertionOrder) {
  OrderedMap<std::string, int> m;
  EXPECT_TRUE(m.empty());
  for (auto k : {"zeta", "alpha", "mid", "beta", "omega"}) m.insert(k, static_cast<int>(m.size()));
  EXPECT_EQ(items(m), (Items{{"zeta", 0}, {"alpha", 1}, {"mid", 2}, {"beta", 3}, {"omega", 4}}));
  EXPECT_EQ(m.size(), 5u);
  EXPECT_EQ(m.index_of("mid"), 2u);
  EXPECT_EQ(m.index_of("none"), std::nullopt);
  EXPECT_EQ(m.at_index(3).first, "beta");
}

TEST(OrderedMap, InsertKeepsAndAssignReplacesInPlace) {
  OrderedMap<std::string, int> m{{"a", 1}, {"b", 2}, {"c", 3}};
  auto [it, inserted] = m.insert("b", 20);
  EXPECT_FALSE(inserted);
  EXPECT_EQ(it->second, 2);
  auto [it2, inserted2] = m.insert_or_assign(std::string("b"), 20);
  EXPECT_FALSE(inserted2);
  EXPECT_EQ(it2->second, 20);
  m.insert_or_assign(std::string("d"), 4);
  m["a"] += 10;
  m["e"];
  EXPECT_EQ(items(m), (Items{{"a", 11}, {"b", 20}, {"c", 3}, {"d", 4}, {"e", 0}}));
}

TEST(OrderedMap, EraseKeepsTheOrderOfTheRest) {
  OrderedMap<std::string, int> m{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}};
  EXPECT_EQ(m.erase("b"), 1u);
  EXPECT_EQ(m.erase("b"), 0u);
  EXPECT_EQ(items(m), (Items{{"a", 1}, {"c", 3}, {"d", 4}}));
  // Positions after the erased entry moved down and lookups still find them.
  EXPECT_EQ(m.index_of("d"), 2u);
  EXPECT_EQ(m.at("d"), 4);
  auto next = m.erase(m.find("a"));
  EXPECT_EQ(next->first, "c");
  EXPECT_EQ(m.remove("d"), 4);
  EXPECT_EQ(m.remove("d"), std::nullopt);
  m.insert("b", 5);
  EXPECT_EQ(items(m), (Items{{"c", 3}, {"b", 5}}));
}

TEST(OrderedMap, LookupsByBorrowedKey) {
  OrderedMap<std::string, int> m{{"x", 1}};
  std::string_view key = "x";
  EXPECT_TRUE(m.contains(key));
  EXPECT_EQ(m.count("y"), 0u);
  EXPECT_EQ(m.find(key)->second, 1);
  EXPECT_EQ(m.find("y"), m.end());
}

TEST(OrderedMap, MissingKeyAndIndexStop) {
  OrderedMap<int, int> m{{7, 1}};
  const auto& cm = m;
  EXPECT_THROW(
      {
        try {
          (void)cm.at(8);
        } catch (const Panic& p) {
          EXPECT_STREQ(p.what(), "OrderedMap: key not found");
          throw;
        }
      },
      Panic);
  EXPECT_THROW(
      {
        try {
          (void)m.at_index(1);
        } catch (const Panic& p) {
          EXPECT_STREQ(p.what(), "index out of bounds: the len is 1 but the index is 1");
          throw;
        }
      },
      Panic);
}

TEST(OrderedMap, EqualityIgnoresOrder) {
  OrderedMap<int, int> a{{1, 10}, {2, 20}};
  OrderedMap<int, int> b{{2, 20}, {1, 10}};
  OrderedMap<int, int> c{{1, 10}, {2, 21}};
  OrderedMap<int, int> d{{1, 10}};
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_NE(a, d);
}

TEST(OrderedMap, CopiesAndMovesKeepTheIndex) {
  OrderedMap<std::string, std::vector<int>> m;
  for (int i = 0; i < 100; ++i) m[std::to_string(i)].push_back(i);
  auto copy = m;
  auto moved = std::move(m);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(copy.at(std::to_string(i)), std::vector<int>{i});
    EXPECT_EQ(moved.index_of(std::to_string(i)), static_cast<size_t>(i));
  }
}

}  // namespace
}  // namespace korvane

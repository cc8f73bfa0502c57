#include "base/permutation.h"

#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

namespace korvane {
namespace {

using Entries = std::vector<uint64_t>;

void expect_panic_text(const std::function<void()>& f, const std::string& text) {
  try {
    f();
    ADD_FAILURE() << "no panic, expected: " << text;
  } catch (const Panic& p) {
    EXPECT_EQ(std::string(p.what()), text);
  }
}

TEST(Permutation, Validity) {
  for (const Entries& e : {Entries{}, Entries{0}, Entries{1, 0}, Entries{2, 0, 1}}) {
    EXPECT_TRUE(Permutation::is_valid(e)) << fmt::format("{}", e);
  }
  for (const Entries& e : {Entries{0, 0}, Entries{1, 2}, Entries{0, 2}, Entries{1}}) {
    EXPECT_FALSE(Permutation::is_valid(e)) << fmt::format("{}", e);
  }
  expect_panic_text([] { Permutation(Entries{0, 0}); }, "invalid permutation");
  EXPECT_TRUE(Permutation(Entries{}).empty());
  const Permutation p(Entries{2, 0, 1});
  EXPECT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0], 2u);
  EXPECT_EQ(Entries(p.begin(), p.end()), (Entries{2, 0, 1}));
  expect_panic_text([&] { (void)p[3]; }, "index out of bounds: the len is 3 but the index is 3");
}

TEST(Permutation, DebugText) {
  EXPECT_EQ(to_string(Permutation(Entries{2, 0, 1})), "Permutation([2, 0, 1])");
  EXPECT_EQ(fmt::format("{}", Permutation()), "Permutation([])");
}

TEST(Permutation, InverseAndApply) {
  EXPECT_EQ(Permutation(Entries{2, 0, 1}).inverse(), Permutation(Entries{1, 2, 0}));
  EXPECT_EQ(Permutation().inverse(), Permutation());

  std::vector<std::string> v{"a", "b", "c"};
  Permutation p(Entries{2, 0, 1});
  p.apply(v);
  EXPECT_EQ(v, (std::vector<std::string>{"c", "a", "b"}));
  Permutation(Entries{1, 2, 0}).apply(v);
  EXPECT_EQ(v, (std::vector<std::string>{"a", "b", "c"}));

  std::vector<int> empty;
  Permutation().apply(empty);
  EXPECT_TRUE(empty.empty());

  // Move-only elements are exchanged, never copied; w[i] = v[p[i]].
  Permutation q(Entries{3, 0, 4, 1, 2, 5});
  std::vector<std::unique_ptr<int>> owned;
  for (int i = 0; i < 6; ++i) owned.push_back(std::make_unique<int>(i));
  q.apply(owned);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(static_cast<uint64_t>(*owned[i]), q[i]);
  q.inverse().apply(owned);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(*owned[i], static_cast<int>(i));
}

TEST(Permutation, ApplyToAListOfAnotherLengthStops) {
  std::vector<int> longer{1, 2, 3, 4};
  expect_panic_text([&] { Permutation(Entries{1, 0}).apply(longer); },
                    "index out of bounds: the len is 2 but the index is 2");
  std::vector<int> shorter{1};
  expect_panic_text([&] { Permutation(Entries{1, 0}).apply(shorter); },
                    "index out of bounds: the len is 1 but the index is 1");
}

TEST(Permutation, Rotations) {
  struct Case {
    Entries p;
    std::optional<size_t> rotation;
    std::optional<std::pair<size_t, size_t>> fixed_prefix;
  };
  using P = std::pair<size_t, size_t>;
  const Case cases[] = {
      {{}, 0, P{0, 0}},
      {{0}, 0, P{1, 0}},
      {{0, 1, 2}, 0, P{3, 0}},
      {{1, 2, 0}, 2, P{0, 2}},
      {{2, 0, 1}, 1, P{0, 1}},
      {{1, 0}, 1, P{0, 1}},
      {{0, 2, 1}, std::nullopt, P{1, 1}},
      {{1, 0, 2}, std::nullopt, std::nullopt},
      {{2, 0, 1, 3}, std::nullopt, std::nullopt},
      {{0, 1, 3, 4, 2}, std::nullopt, P{2, 2}},
  };
  for (const auto& c : cases) {
    Permutation p(c.p);
    EXPECT_EQ(p.rotation(), c.rotation) << to_string(p);
    EXPECT_EQ(p.fixed_prefix_rotation(), c.fixed_prefix) << to_string(p);
    if (auto k = p.rotation()) {
      // A rotation by k moves the old first element to position k.
      std::vector<uint64_t> v(p.size());
      for (size_t i = 0; i < v.size(); ++i) v[i] = i;
      p.apply(v);
      for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i], (i + v.size() - *k) % v.size());
    }
  }
}

TEST(Permutation, FromSequences) {
  using S = std::vector<std::string>;
  struct Case {
    S from, to;
    std::optional<Entries> want;
    std::string error;
  };
  const Case cases[] = {
      {{"a", "b", "c"}, {"c", "a", "b"}, Entries{2, 0, 1}, ""},
      {{}, {}, Entries{}, ""},
      // Repeated elements pair up in order of occurrence.
      {{"x", "y", "x"}, {"x", "x", "y"}, Entries{0, 2, 1}, ""},
      {{"a", "b"}, {"a", "z"}, std::nullopt, "incompatible sequences"},
      {{"a", "b"}, {"a", "b", "a"}, std::nullopt, "incompatible sequences"},
      {{"a", "b", "c"}, {"b"}, std::nullopt,
       "different length of sequences: from_len (3) != permutation.len() (1)"},
  };
  for (const auto& c : cases) {
    auto r = Permutation::from_sequences(c.from, c.to);
    if (c.want) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(r->entries(), *c.want);
      S reordered = c.from;
      r->apply(reordered);
      EXPECT_EQ(reordered, c.to);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(Permutation, FromSequencesTakesViewsOfTemporaries) {
  std::vector<int> from{10, 20, 30};
  auto doubled = from | std::views::transform([](int x) { return x * 2; });
  auto r = Permutation::from_sequences(doubled, std::vector<int>{60, 20, 40});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->entries(), (Entries{2, 0, 1}));
}

TEST(Permutation, FromPartialSequences) {
  using S = std::vector<std::string>;
  struct Case {
    S from, to;
    std::optional<Entries> want;
  };
  const Case cases[] = {
      {{"a", "b", "c"}, {"b", "n", "a"}, Entries{1, 0}},
      {{"a", "b"}, {"x", "y"}, Entries{}},
      {{"a", "b", "c"}, {"c", "b", "a"}, Entries{2, 1, 0}},
      {{"a", "b"}, {"b"}, std::nullopt},
      {{}, {"a"}, Entries{}},
  };
  for (const auto& c : cases) {
    auto r = Permutation::from_partial_sequences(c.from, c.to);
    if (c.want) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(r->entries(), *c.want);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), "invalid permutation");
    }
  }
}

}  // namespace
}  // namespace korvane

// Permutations of axis orders, in gather form: reordering v by p gives w with
// w[i] = v[p[i]].
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "base/check.h"
#include "base/error.h"

namespace korvane {

class Permutation {
 public:
  // The empty permutation.
  Permutation() = default;
  // Takes over `entries`; stops with "invalid permutation" unless they are
  // 0..n-1, each exactly once.
  explicit Permutation(std::vector<uint64_t> entries);

  // Whether `entries` are 0..n-1, each exactly once (the empty list is).
  static bool is_valid(std::span<const uint64_t> entries);

  // The p with to[i] = from[p[i]]. Repeated elements pair up in order of
  // occurrence. Errors: "incompatible sequences" when an element of `to` has
  // no partner left in `from`; "different length of sequences: ..." when
  // `from` has elements left over.
  template <std::ranges::input_range From, std::ranges::input_range To>
  static Result<Permutation> from_sequences(From&& from, To&& to);

  // The lenient form: elements of `to` without a partner are skipped, and
  // unmatched elements may remain at the end of `from`. The error "invalid
  // permutation" when the matched positions are not 0..m-1.
  template <std::ranges::input_range From, std::ranges::input_range To>
  static Result<Permutation> from_partial_sequences(From&& from, To&& to);

  Permutation inverse() const;

  // Reorders `v` in place so that v[i] holds the element that was at p[i].
  // Elements are only exchanged, never copied. `v` must have as many
  // elements as the permutation; an index beyond either stops.
  template <class T>
  void apply(std::span<T> v) const;
  template <class T>
  void apply(std::vector<T>& v) const {
    apply(std::span<T>(v));
  }

  // The shift k when reordering by this permutation rotates a list k places
  // towards the end (p[i] = (i - k) mod n); nothing otherwise.
  std::optional<size_t> rotation() const;

  // (c, k) when the first c positions are fixed and the rest is rotated by
  // k, c being the length of the leading run of fixed points.
  std::optional<std::pair<size_t, size_t>> fixed_prefix_rotation() const;

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // Stops with the standard index text when `i` is out of range.
  uint64_t operator[](size_t i) const;
  const std::vector<uint64_t>& entries() const& { return entries_; }
  std::vector<uint64_t> into_entries() && { return std::move(entries_); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  friend bool operator==(const Permutation&, const Permutation&) = default;

 private:
  struct Unchecked {};
  Permutation(Unchecked, std::vector<uint64_t> entries) : entries_(std::move(entries)) {}

  static std::optional<size_t> rotation_of(std::span<const uint64_t> p);
  static Error different_length(size_t from_len, size_t len);
  static Error invalid_list(std::span<const uint64_t> list);

  std::vector<uint64_t> entries_;
};

// "Permutation([2, 0, 1])".
std::string to_string(const Permutation& p);

template <class T>
void Permutation::apply(std::span<T> v) const {
  const size_t n = entries_.size();
  const size_t m = v.size();
  if (m == 0) return;
  std::vector<unsigned char> visited(m, 0);
  auto entry = [&](size_t i) -> size_t {
    if (i >= n) panic_index_out_of_bounds(n, i);
    return static_cast<size_t>(entries_[i]);
  };
  auto check = [&](size_t i) {
    if (i >= m) panic_index_out_of_bounds(m, i);
  };
  for (size_t i = 0; i < m; ++i) {
    if (visited[i]) continue;
    size_t cur = i;
    size_t next = entry(cur);
    for (;;) {
      check(next);
      if (visited[next]) break;
      check(cur);
      visited[cur] = 1;
      using std::swap;
      swap(v[cur], v[next]);
      cur = next;
      next = entry(cur);
    }
  }
}

namespace permutation_detail {

// One element of `from` with its position: a reference when the range hands
// out lvalues, else a copy (the range's temporaries do not outlive a step).
template <class Ref>
struct Candidate {
  using Stored = std::conditional_t<std::is_lvalue_reference_v<Ref>,
                                    std::reference_wrapper<std::remove_reference_t<Ref>>,
                                    std::remove_cvref_t<Ref>>;
  uint64_t position;
  Stored element;

  const auto& get() const {
    if constexpr (std::is_lvalue_reference_v<Ref>) {
      return element.get();
    } else {
      return element;
    }
  }
};

template <class From>
auto candidates_of(From&& from) {
  std::vector<Candidate<std::ranges::range_reference_t<From>>> candidates;
  uint64_t position = 0;
  for (auto&& x : from) candidates.push_back({position++, std::forward<decltype(x)>(x)});
  return candidates;
}

// Removes the first candidate equal to `y` and returns its position.
template <class Candidates, class Y>
std::optional<uint64_t> take_partner(Candidates& candidates, const Y& y) {
  auto it = std::find_if(candidates.begin(), candidates.end(),
                         [&](const auto& c) { return c.get() == y; });
  if (it == candidates.end()) return std::nullopt;
  uint64_t position = it->position;
  candidates.erase(it);
  return position;
}

}  // namespace permutation_detail

template <std::ranges::input_range From, std::ranges::input_range To>
Result<Permutation> Permutation::from_sequences(From&& from, To&& to) {
  auto candidates = permutation_detail::candidates_of(from);
  const size_t from_len = candidates.size();
  std::vector<uint64_t> result;
  for (auto&& y : to) {
    auto position = permutation_detail::take_partner(candidates, y);
    if (!position) return err("incompatible sequences");
    result.push_back(*position);
  }
  if (from_len != result.size()) return std::unexpected(different_length(from_len, result.size()));
  if (!is_valid(result)) return std::unexpected(invalid_list(result));
  return Permutation(Unchecked{}, std::move(result));
}

template <std::ranges::input_range From, std::ranges::input_range To>
Result<Permutation> Permutation::from_partial_sequences(From&& from, To&& to) {
  auto candidates = permutation_detail::candidates_of(from);
  std::vector<uint64_t> result;
  for (auto&& y : to) {
    if (candidates.empty()) break;
    if (auto position = permutation_detail::take_partner(candidates, y)) result.push_back(*position);
  }
  if (!result.empty() && !is_valid(result)) return err("invalid permutation");
  return Permutation(Unchecked{}, std::move(result));
}

}  // namespace korvane

template <>
struct fmt::formatter<korvane::Permutation> : fmt::formatter<fmt::string_view> {
  template <class Ctx>
  auto format(const korvane::Permutation& p, Ctx& ctx) const {
    return fmt::formatter<fmt::string_view>::format(korvane::to_string(p), ctx);
  }
};

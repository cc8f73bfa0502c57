#include "base/permutation.h"

#include <algorithm>
#include <functional>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace korvane {

Permutation::Permutation(std::vector<uint64_t> entries) : entries_(std::move(entries)) {
  if (!is_valid(entries_)) {
    entries_.clear();
    panic("invalid permutation");
  }
}

bool Permutation::is_valid(std::span<const uint64_t> entries) {
  std::vector<std::reference_wrapper<const uint64_t>> sorted(entries.begin(), entries.end());
  std::sort(sorted.begin(), sorted.end(), [](uint64_t a, uint64_t b) { return a < b; });
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (sorted[i].get() != i) return false;
  }
  return true;
}

Permutation Permutation::inverse() const {
  const size_t n = entries_.size();
  std::vector<uint64_t> r(n, 0);
  for (size_t i = 0; i < n; ++i) {
    if (entries_[i] >= n) panic_index_out_of_bounds(n, static_cast<size_t>(entries_[i]));
    r[entries_[i]] = i;
  }
  return Permutation(Unchecked{}, std::move(r));
}

std::optional<size_t> Permutation::rotation_of(std::span<const uint64_t> p) {
  const size_t n = p.size();
  if (n == 0) return 0;
  // The first circularly adjacent pair that descends, the wrap-around pair
  // (p[n-1], p[0]) counted first.
  size_t k = 0;
  for (size_t j = 0; j < n; ++j) {
    uint64_t a = j == 0 ? p[n - 1] : p[j - 1];
    if (a > p[j]) {
      k = j;
      break;
    }
  }
  for (size_t step = 1; step < n; ++step) {
    uint64_t prev = p[(k + step - 1) % n];
    uint64_t cur = p[(k + step) % n];
    if (cur != prev + 1) return std::nullopt;
  }
  return k;
}

std::optional<size_t> Permutation::rotation() const { return rotation_of(entries_); }

std::optional<std::pair<size_t, size_t>> Permutation::fixed_prefix_rotation() const {
  const size_t n = entries_.size();
  size_t c = 0;
  while (c < n && entries_[c] == c) ++c;
  std::vector<uint64_t> rest;
  rest.reserve(n - c);
  for (size_t i = c; i < n; ++i) rest.push_back(entries_[i] - c);
  auto k = rotation_of(rest);
  if (!k) return std::nullopt;
  return std::pair<size_t, size_t>{c, *k};
}

uint64_t Permutation::operator[](size_t i) const {
  if (i >= entries_.size()) panic_index_out_of_bounds(entries_.size(), i);
  return entries_[i];
}

Error Permutation::different_length(size_t from_len, size_t len) {
  return Error(fmt::format(
      "different length of sequences: from_len ({}) != permutation.len() ({})", from_len, len));
}

Error Permutation::invalid_list(std::span<const uint64_t> list) {
  return Error(fmt::format("invalid permutation([{}])", fmt::join(list, ", ")));
}

std::string to_string(const Permutation& p) {
  return fmt::format("Permutation([{}])", fmt::join(p.entries(), ", "));
}

}  // namespace korvane

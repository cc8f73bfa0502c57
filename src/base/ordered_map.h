// A hash map that iterates in insertion order.
//
// Entries live in a vector in the order their keys were first inserted; a
// hash index (the fixed FxHash) maps each key to its position. Assigning to an
// existing key keeps its position; erasing shifts the later entries down, so
// the remaining order is kept. Two maps are equal when they hold the same
// key-value pairs, whatever their order.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/error.h"
#include "base/fxhash.h"

namespace korvane {

template <class K, class V>
class OrderedMap {
 public:
  using key_type = K;
  using mapped_type = V;
  // Keys must not be changed through an iterator.
  using value_type = std::pair<K, V>;
  using size_type = size_t;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<value_type> init) {
    for (const auto& kv : init) insert(kv.first, kv.second);
  }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() {
    entries_.clear();
    index_.clear();
  }
  void reserve(size_t n) {
    entries_.reserve(n);
    index_.reserve(n);
  }

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  const_iterator cbegin() const { return entries_.begin(); }
  const_iterator cend() const { return entries_.end(); }

  value_type& front() { return entries_.front(); }
  const value_type& front() const { return entries_.front(); }
  value_type& back() { return entries_.back(); }
  const value_type& back() const { return entries_.back(); }

  // Position of `key` in insertion order.
  template <class Q>
  std::optional<size_t> index_of(const Q& key) const {
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }

  template <class Q>
  iterator find(const Q& key) {
    auto i = index_of(key);
    return i ? entries_.begin() + static_cast<std::ptrdiff_t>(*i) : entries_.end();
  }
  template <class Q>
  const_iterator find(const Q& key) const {
    auto i = index_of(key);
    return i ? entries_.begin() + static_cast<std::ptrdiff_t>(*i) : entries_.end();
  }
  template <class Q>
  bool contains(const Q& key) const {
    return index_.find(key) != index_.end();
  }
  template <class Q>
  size_t count(const Q& key) const {
    return contains(key) ? 1 : 0;
  }

  // The value of `key`; stops when the key is absent.
  template <class Q>
  V& at(const Q& key) {
    auto i = index_of(key);
    if (!i) panic("OrderedMap: key not found");
    return entries_[*i].second;
  }
  template <class Q>
  const V& at(const Q& key) const {
    auto i = index_of(key);
    if (!i) panic("OrderedMap: key not found");
    return entries_[*i].second;
  }

  // The entry at position `i` in insertion order; stops when out of range.
  value_type& at_index(size_t i) {
    check_index(i);
    return entries_[i];
  }
  const value_type& at_index(size_t i) const {
    check_index(i);
    return entries_[i];
  }

  // The value of `key`, inserted default-constructed at the end if absent.
  V& operator[](const K& key) { return try_emplace(key).first->second; }
  V& operator[](K&& key) { return try_emplace(std::move(key)).first->second; }

  // Inserts at the end when `key` is absent; otherwise leaves the map alone.
  // Returns the entry of `key` and whether it was inserted.
  template <class KK, class... Args>
  std::pair<iterator, bool> try_emplace(KK&& key, Args&&... args) {
    if (auto i = index_of(key)) return {entries_.begin() + static_cast<std::ptrdiff_t>(*i), false};
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<KK>(key)),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    index_.emplace(entries_.back().first, entries_.size() - 1);
    return {entries_.end() - 1, true};
  }

  std::pair<iterator, bool> insert(const K& key, const V& value) { return try_emplace(key, value); }
  std::pair<iterator, bool> insert(K&& key, V&& value) {
    return try_emplace(std::move(key), std::move(value));
  }
  std::pair<iterator, bool> insert(value_type kv) {
    return try_emplace(std::move(kv.first), std::move(kv.second));
  }

  // Inserts at the end, or replaces the value of an existing key in place.
  template <class KK, class VV>
  std::pair<iterator, bool> insert_or_assign(KK&& key, VV&& value) {
    if (auto i = index_of(key)) {
      entries_[*i].second = std::forward<VV>(value);
      return {entries_.begin() + static_cast<std::ptrdiff_t>(*i), false};
    }
    return try_emplace(std::forward<KK>(key), std::forward<VV>(value));
  }

  // Removes `key`, keeping the order of the other entries. Returns the number
  // of entries removed (0 or 1).
  template <class Q>
  size_t erase(const Q& key) {
    auto i = index_of(key);
    if (!i) return 0;
    erase_at(*i);
    return 1;
  }
  // Removes the entry at `pos`; returns the iterator to the entry after it.
  iterator erase(iterator pos) { return erase(const_iterator(pos)); }
  iterator erase(const_iterator pos) {
    size_t i = static_cast<size_t>(pos - entries_.cbegin());
    erase_at(i);
    return entries_.begin() + static_cast<std::ptrdiff_t>(i);
  }

  // Removes and returns the value of `key`, keeping the order of the rest.
  template <class Q>
  std::optional<V> remove(const Q& key) {
    auto i = index_of(key);
    if (!i) return std::nullopt;
    V value = std::move(entries_[*i].second);
    erase_at(*i);
    return value;
  }

  friend bool operator==(const OrderedMap& a, const OrderedMap& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [k, v] : a.entries_) {
      auto it = b.find(k);
      if (it == b.end() || !(it->second == v)) return false;
    }
    return true;
  }

 private:
  void check_index(size_t i) const {
    if (i >= entries_.size())
      panic_index_out_of_bounds(entries_.size(), i);
  }

  void erase_at(size_t i) {
    index_.erase(entries_[i].first);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    for (size_t j = i; j < entries_.size(); ++j) index_[entries_[j].first] = j;
  }

  std::vector<value_type> entries_;
  std::unordered_map<K, size_t, FxHash, std::equal_to<>> index_;
};

}  // namespace korvane

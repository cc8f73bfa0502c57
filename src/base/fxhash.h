// The fixed, unseeded FxHash, so that hash containers iterate in the same
// order from run to run for the same input.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace korvane {

class FxHasher {
 public:
  static constexpr uint64_t SEED = 0x517cc1b727220a95ULL;

  constexpr void add(uint64_t word) { hash_ = (std::rotl(hash_, 5) ^ word) * SEED; }

  constexpr void write_u8(uint8_t v) { add(v); }
  constexpr void write_u16(uint16_t v) { add(v); }
  constexpr void write_u32(uint32_t v) { add(v); }
  constexpr void write_u64(uint64_t v) { add(v); }

  // Bytes in 8-byte words, then a 4-, 2- and 1-byte tail, little-endian.
  void write(const void* data, size_t len) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (len >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      add(w);
      p += 8;
      len -= 8;
    }
    if (len >= 4) {
      uint32_t w;
      std::memcpy(&w, p, 4);
      add(w);
      p += 4;
      len -= 4;
    }
    if (len >= 2) {
      uint16_t w;
      std::memcpy(&w, p, 2);
      add(w);
      p += 2;
      len -= 2;
    }
    if (len >= 1) add(*p);
  }

  // Text hashes its bytes and a 0xff terminator, so that ("ab","c") and
  // ("a","bc") differ.
  void write_str(std::string_view s) {
    write(s.data(), s.size());
    write_u8(0xff);
  }

  constexpr uint64_t finish() const { return hash_; }

 private:
  uint64_t hash_ = 0;
};

// Hash functor for unordered containers: integers, enumerations, pointers and
// text. Other key types give a hash_value(FxHasher&, const T&) found by ADL.
struct FxHash {
  using is_transparent = void;

  template <class T>
  size_t operator()(const T& v) const {
    FxHasher h;
    fx_hash_append(h, v);
    return static_cast<size_t>(h.finish());
  }

  template <class T>
    requires std::integral<T> || std::is_enum_v<T>
  static void fx_hash_append(FxHasher& h, const T& v) {
    if constexpr (std::is_enum_v<T>) {
      using U = std::make_unsigned_t<std::underlying_type_t<T>>;
      h.add(static_cast<uint64_t>(static_cast<U>(v)));
    } else if constexpr (std::is_same_v<T, bool>) {
      h.add(v ? 1 : 0);
    } else {
      h.add(static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(v)));
    }
  }
  template <class T>
  static void fx_hash_append(FxHasher& h, T* const& p) {
    h.add(reinterpret_cast<uintptr_t>(p));
  }
  static void fx_hash_append(FxHasher& h, std::string_view s) { h.write_str(s); }
  static void fx_hash_append(FxHasher& h, const std::string& s) { h.write_str(s); }
  static void fx_hash_append(FxHasher& h, const char* s) { h.write_str(s); }
  template <class T>
    requires requires(FxHasher& h, const T& v) { hash_value(h, v); }
  static void fx_hash_append(FxHasher& h, const T& v) {
    hash_value(h, v);
  }
};

}  // namespace korvane

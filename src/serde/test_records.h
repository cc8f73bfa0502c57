// Small records covering every kind of serialised value, for the tests of
// every form.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "base/ordered_map.h"
#include "serde/serde.h"

namespace korvane::serde_testing {

KV_ENUM(Colour, Red, Green, Blue);
KV_ENUM(Op, Add, Max);

struct Id {
  uint64_t value = 0;
  friend bool operator==(const Id&, const Id&) = default;
};
KV_NEWTYPE(Id, value);

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
KV_TUPLE(Point, x, y);

struct Marker {
  friend bool operator==(const Marker&, const Marker&) = default;
};
KV_UNIT(Marker);

struct Inner {
  std::string name;
  std::optional<uint8_t> level;
  friend bool operator==(const Inner&, const Inner&) = default;
};
KV_RECORD(Inner, name, level);

// An enumeration with a unit, a newtype, a tuple and a struct variant.
struct Shape {
  struct Empty {
    friend bool operator==(const Empty&, const Empty&) = default;
  };
  struct Sized {
    uint32_t w = 0;
    uint32_t h = 0;
    friend bool operator==(const Sized&, const Sized&) = default;
  };
  struct Boxed {
    Inner inner;
    bool open = false;
    friend bool operator==(const Boxed&, const Boxed&) = default;
  };
  std::variant<Empty, uint64_t, Sized, Boxed> value;
  friend bool operator==(const Shape&, const Shape&) = default;
};
KV_TUPLE(Shape::Sized, w, h);
KV_RECORD(Shape::Boxed, inner, open);
KV_VARIANT(Shape, value, Empty, Count, Sized, Boxed);

// Every value kind in one record.
struct Everything {
  bool flag = false;
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  int8_t i8 = 0;
  int16_t i16 = 0;
  int32_t i32 = 0;
  int64_t i64 = 0;
  unsigned __int128 u128 = 0;
  __int128 i128 = 0;
  float f32 = 0;
  double f64 = 0;
  std::string text;
  ByteBuffer bytes;
  std::optional<int64_t> maybe;
  std::optional<std::optional<int8_t>> twice;
  std::vector<uint16_t> list;
  std::map<std::string, uint32_t> by_name;
  std::map<uint64_t, std::string> by_index;
  OrderedMap<uint32_t, bool> ordered;
  std::tuple<uint8_t, std::string, bool> triple;
  std::array<uint8_t, 3> arr{};
  Id id;
  Point point;
  Marker marker;
  Colour colour = Colour::Red;
  std::vector<Shape> shapes;
  Inner inner;
  std::shared_ptr<const Inner> shared;

  friend bool operator==(const Everything& a, const Everything& b) {
    auto tie = [](const Everything& e) {
      return std::tie(e.flag, e.u8, e.u16, e.u32, e.u64, e.i8, e.i16, e.i32, e.i64, e.u128, e.i128, e.text, e.bytes,
                      e.maybe, e.twice, e.list, e.by_name, e.by_index, e.ordered, e.triple, e.arr, e.id, e.point,
                      e.marker, e.colour, e.shapes, e.inner);
    };
    auto same_float = [](double x, double y) { return x == y || (x != x && y != y); };
    return tie(a) == tie(b) && same_float(a.f32, b.f32) && same_float(a.f64, b.f64) && (a.shared == nullptr) == (b.shared == nullptr) &&
           (a.shared == nullptr || *a.shared == *b.shared);
  }
};
KV_RECORD(Everything, flag, u8, u16, u32, u64, i8, i16, i32, i64, u128, i128, f32, f64, text, bytes, maybe, twice,
          list, by_name, by_index, ordered, triple, arr, id, point, marker, colour, shapes, inner, shared);

// Scalar fields for the error tables.
struct Numbers {
  bool on = false;
  uint8_t small = 0;
  uint64_t big = 0;
  int32_t mid = 0;
  int64_t wide = 0;
  double real = 0;
  friend bool operator==(const Numbers&, const Numbers&) = default;
};
KV_RECORD(Numbers, on, small, big, mid, wide, real);
KV_RECORD_OPTIONS(Numbers, .defaults = "*");

// Per-record options: type-named CBOR expectations, 128-bit integer range,
// the positional form, a default for a missing key, refused unknown keys.
struct Named {
  uint64_t big = 0;
  uint32_t count = 7;
  friend bool operator==(const Named&, const Named&) = default;
};
KV_RECORD(Named, big, count);
KV_RECORD_OPTIONS(Named, .defaults = "count", .cbor_expect = korvane::CborExpect::TypeName,
                  .cbor_int_range = korvane::IntRange::Bits128, .positional = true, .deny_unknown_fields = true);

struct Expr {
  struct BinOp {
    Op op = Op::Add;
    std::vector<int64_t> args;
    friend bool operator==(const BinOp&, const BinOp&) = default;
  };
  std::variant<int64_t, BinOp> value;
  friend bool operator==(const Expr&, const Expr&) = default;
};
KV_RECORD(Expr::BinOp, op, args);
KV_RECORD_OPTIONS(Expr::BinOp, .cbor_expect = korvane::CborExpect::TypeName, .positional = true);
KV_VARIANT(Expr, value, ConstInt, BinOp);
KV_ENUM_OPTIONS(Expr, .cbor_expect = korvane::CborExpect::TypeName);

// Holds a variant and a field after it.
struct Holder {
  Shape shape;
  uint8_t n = 0;
  friend bool operator==(const Holder&, const Holder&) = default;
};
KV_RECORD(Holder, shape, n);

// Nested arrays of any depth: each level is one array.
struct Nest {
  std::vector<Nest> inner;
  friend bool operator==(const Nest&, const Nest&) = default;
};
KV_NEWTYPE(Nest, inner);

inline Nest nest(int depth) {
  Nest n;
  for (int i = 1; i < depth; ++i) {
    Nest outer;
    outer.inner.push_back(std::move(n));
    n = std::move(outer);
  }
  return n;
}

// A chain through an optional shared pointer: no enumeration, sequence or
// map between its levels.
struct Chain {
  std::optional<std::shared_ptr<const Chain>> next;
  friend bool operator==(const Chain& a, const Chain& b) {
    const Chain* x = &a;
    const Chain* y = &b;
    for (;;) {
      if (x->next.has_value() != y->next.has_value()) return false;
      if (!x->next) return true;
      x = x->next->get();
      y = y->next->get();
    }
  }
};
KV_RECORD(Chain, next);

inline Chain chain(int links) {
  Chain c;
  for (int i = 0; i < links; ++i) c = Chain{std::make_shared<const Chain>(std::move(c))};
  return c;
}

// A count written as that many nested levels of one byte each, by a reader
// and writer of its own that recurse without any container: the shape of a
// recursive type that needs the nesting guards. For the compact form only.
struct Peano {
  uint32_t n = 0;
  friend bool operator==(const Peano&, const Peano&) = default;
};

inline void kv_write(Writer& w, const Peano& p) {
  const WriteNesting level(w);
  w.write_bool(p.n > 0);
  if (p.n > 0) kv_write(w, Peano{p.n - 1});
}

inline bool kv_read(Reader& r, Peano& p) {
  const ReadNesting level(r);
  if (!level) return false;
  bool more = false;
  if (!r.read_bool(more)) return false;
  p.n = 0;
  if (!more) return true;
  Peano rest;
  if (!kv_read(r, rest)) return false;
  p.n = rest.n + 1;
  return true;
}

inline std::vector<uint8_t> from_hex(std::string_view hex) {
  std::vector<uint8_t> out;
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (hex[i] == ' ') {
      --i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
  }
  return out;
}

inline std::string to_hex(const std::vector<uint8_t>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

inline std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A value with every field set, including extreme numbers.
inline Everything sample_everything() {
  Everything e;
  e.flag = true;
  e.u8 = 255;
  e.u16 = 65535;
  e.u32 = 4000000000u;
  e.u64 = 18446744073709551615ull;
  e.i8 = -128;
  e.i16 = -300;
  e.i32 = -70000;
  e.i64 = -9223372036854775807ll - 1;
  e.u128 = (static_cast<unsigned __int128>(1) << 63) + 5;
  e.i128 = -(static_cast<__int128>(1) << 62);
  e.f32 = 0.1f;
  e.f64 = -2.5e-300;
  e.text = "a \"quoted\"\\ text: with # signs\nand a line";
  e.bytes.bytes = {0, 1, 255};
  e.maybe = -5;
  e.twice = std::optional<int8_t>(3);
  e.list = {1, 2, 65535};
  e.by_name = {{"one", 1}, {"two", 2}};
  e.by_index = {{3, "three"}, {10, "ten"}};
  e.ordered.insert_or_assign(9u, true);
  e.ordered.insert_or_assign(2u, false);
  e.triple = {7, "seven", false};
  e.arr = {1, 2, 3};
  e.id = Id{42};
  e.point = Point{-1, 2};
  e.colour = Colour::Blue;
  e.shapes = {Shape{Shape::Empty{}}, Shape{uint64_t{5}}, Shape{Shape::Sized{2, 3}},
              Shape{Shape::Boxed{Inner{"b", 4}, true}}};
  e.inner = Inner{"in", std::nullopt};
  e.shared = std::make_shared<const Inner>(Inner{"shared", 1});
  return e;
}

}  // namespace korvane::serde_testing

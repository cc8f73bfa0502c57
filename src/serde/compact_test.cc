#include "serde/compact.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <tuple>

#include "serde/test_records.h"

namespace korvane::serde_testing {
namespace {

template <class T>
std::function<std::vector<uint8_t>()> w(T v) {
  return [v] { return to_compact(v); };
}

TEST(Compact, WritesBytesAsSpecified) {
  const std::tuple<std::string, std::function<std::vector<uint8_t>()>, std::string> cases[] = {
      {"bool", w(true), "01"},
      {"u8", w(uint8_t{0xab}), "ab"},
      {"i16", w(int16_t{-2}), "feff"},
      {"u32", w(uint32_t{1}), "01000000"},
      {"u64 max", w(std::numeric_limits<uint64_t>::max()), "ffffffffffffffff"},
      {"i64 -1", w(int64_t{-1}), "ffffffffffffffff"},
      {"u128 1", w(static_cast<unsigned __int128>(1)), "01" + repeat("00", 15)},
      {"f32 1.0", w(1.0f), "0000803f"},
      {"f64 1.0", w(1.0), "000000000000f03f"},
      {"text", w(std::string("ab")), "0200000000000000 6162"},
      {"byte buffer", w(ByteBuffer{{1, 2}}), "0200000000000000 0102"},
      {"absent optional", w(std::optional<uint8_t>()), "00"},
      {"present optional", w(std::optional<uint8_t>(7)), "0107"},
      {"present absent optional", w(std::optional<std::optional<uint8_t>>(std::optional<uint8_t>())), "0100"},
      {"sequence", w(std::vector<uint16_t>{1, 2}), "0200000000000000 0100 0200"},
      {"map", w(std::map<uint64_t, std::string>{{1, "a"}}), "0100000000000000 0100000000000000 0100000000000000 61"},
      {"tuple", w(std::tuple<uint8_t, std::string, bool>{1, "a", true}), "01 0100000000000000 61 01"},
      {"fixed array", w(std::array<uint16_t, 2>{1, 2}), "0100 0200"},
      {"unit record", w(Marker{}), ""},
      {"newtype", w(Id{1}), "0100000000000000"},
      {"tuple record", w(Point{1, -1}), "01000000 ffffffff"},
      {"record", w(Inner{"ab", std::nullopt}), "0200000000000000 6162 00"},
      {"declared enum", w(Colour::Blue), "02000000"},
      {"unit variant", w(Shape{Shape::Empty{}}), "00000000"},
      {"newtype variant", w(Shape{uint64_t{5}}), "01000000 0500000000000000"},
      {"tuple variant", w(Shape{Shape::Sized{2, 3}}), "02000000 02000000 03000000"},
      {"struct variant", w(Shape{Shape::Boxed{Inner{"a", 1}, true}}), "03000000 0100000000000000 61 0101 01"},
  };
  for (const auto& [name, write, hex] : cases) EXPECT_EQ(to_hex(write()), to_hex(from_hex(hex))) << name;
}

template <class T>
std::string read_error(std::string_view hex) {
  auto r = from_compact<T>(from_hex(hex));
  return r ? "ok" : r.error().message();
}

TEST(Compact, RefusesMalformedInput) {
  const std::tuple<std::string, std::string (*)(std::string_view), std::string, std::string> cases[] = {
      {"input ends in a number", read_error<uint32_t>, "0100", "unexpected end of input"},
      {"input ends in a text", read_error<std::string>, "050000000000000061", "unexpected end of input"},
      {"huge sequence count", read_error<std::vector<uint64_t>>, "0000000000010000 01", "unexpected end of input"},
      {"bool byte 2", read_error<bool>, "02", "invalid bool encoding: 2"},
      {"optional tag 2", read_error<std::optional<uint8_t>>, "0201", "invalid tag encoding: 2"},
      {"text not UTF-8", read_error<std::string>, "0100000000000000ff", "invalid UTF-8 in text"},
      {"variant index beyond", read_error<Shape>, "04000000", "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"enum index beyond", read_error<Colour>, "03000000", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"trailing bytes", read_error<uint8_t>, "0102", "1 trailing bytes after the value"},
      {"count beyond the remaining bytes", read_error<std::vector<uint8_t>>, "0500000000000000 0102",
       "unexpected end of input"},
      {"count of 2^40 units", read_error<std::vector<Marker>>, "0000000000010000",
       "1099511627776 elements without bytes exceed the limit of 1048576"},
      {"count of 2^40 empty tuples in a map", read_error<std::map<std::tuple<>, std::tuple<>>>, "0000000000010000",
       "1099511627776 elements without bytes exceed the limit of 1048576"},
      {"units up to the limit", read_error<std::vector<Marker>>, "0000100000000000", "ok"},
      {"units beyond the limit", read_error<std::vector<Marker>>, "0100100000000000",
       "1048577 elements without bytes exceed the limit of 1048576"},
      {"sequences 1024 deep", read_error<Nest>, repeat("0100000000000000", 1023) + "0000000000000000", "ok"},
      {"sequences 1025 deep", read_error<Nest>, repeat("0100000000000000", 1024) + "0000000000000000",
       "recursion limit exceeded"},
      {"shared pointers 1024 deep", read_error<Chain>, repeat("01", 1024) + "00", "ok"},
      {"shared pointers 1025 deep", read_error<Chain>, repeat("01", 1025) + "00", "recursion limit exceeded"},
      {"guarded levels 1024 deep", read_error<Peano>, repeat("01", 1023) + "00", "ok"},
      {"guarded levels 1025 deep", read_error<Peano>, repeat("01", 1024) + "00", "recursion limit exceeded"},
      {"hostile guarded levels", read_error<Peano>, repeat("01", 100'000), "recursion limit exceeded"},
  };
  for (const auto& [name, read, hex, error] : cases) EXPECT_EQ(read(hex), error) << name;
}

// What the writer writes, the reader reads: the writer refuses values beyond
// the reader's limits, before its walk goes deeper.
TEST(Compact, WriterRefusesWhatTheReaderCannotRead) {
  const std::string too_deep = "the value nests deeper than 1024 levels, the compact reader's recursion limit";
  EXPECT_EQ(*from_compact<Nest>(to_compact(nest(COMPACT_NESTING_LIMIT))), nest(COMPACT_NESTING_LIMIT));
  EXPECT_EQ(try_to_compact(nest(COMPACT_NESTING_LIMIT + 1)).error().message(), too_deep);
  EXPECT_EQ(*from_compact<Chain>(to_compact(chain(COMPACT_NESTING_LIMIT))), chain(COMPACT_NESTING_LIMIT));
  EXPECT_EQ(try_to_compact(chain(COMPACT_NESTING_LIMIT + 1)).error().message(), too_deep);
  EXPECT_EQ(*from_compact<Peano>(to_compact(Peano{1023})), Peano{1023});
  EXPECT_EQ(try_to_compact(Peano{1024}).error().message(), too_deep);
  EXPECT_THROW(to_compact(Peano{100'000}), WriteRefused);
  EXPECT_THROW(compact_size(nest(COMPACT_NESTING_LIMIT + 1)), WriteRefused);

  const std::vector<Marker> most(COMPACT_EMPTY_ELEMENT_LIMIT);
  EXPECT_EQ(from_compact<std::vector<Marker>>(to_compact(most))->size(), COMPACT_EMPTY_ELEMENT_LIMIT);
  EXPECT_EQ(try_to_compact(std::vector<Marker>(COMPACT_EMPTY_ELEMENT_LIMIT + 1)).error().message(),
            "1048577 elements without bytes exceed the compact reader's limit of 1048576");
  // Elements of one byte each are bounded by the input instead.
  EXPECT_TRUE(try_to_compact(std::vector<uint8_t>(COMPACT_EMPTY_ELEMENT_LIMIT + 1)).has_value());
}

TEST(Compact, ReadsValuesInTurnAndSizesExactly) {
  std::vector<uint8_t> bytes;
  write_compact(bytes, Inner{"x", 3});
  write_compact(bytes, Colour::Green);
  CompactDecoder dec(bytes);
  EXPECT_EQ(*read_compact<Inner>(dec), (Inner{"x", 3}));
  EXPECT_EQ(*read_compact<Colour>(dec), Colour::Green);
  EXPECT_EQ(dec.remaining(), 0u);
  EXPECT_EQ(compact_size(sample_everything()), to_compact(sample_everything()).size());
}

}  // namespace
}  // namespace korvane::serde_testing

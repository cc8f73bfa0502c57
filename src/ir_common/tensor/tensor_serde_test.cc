#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ir_common/tensor/metadata.h"
#include "ir_common/tensor/tensor.h"
#include "ir_common/tensor/tensor_map.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "serde/cbor.h"
#include "serde/compact.h"
#include "serde/json.h"
#include "serde/testing.h"
#include "serde/yaml.h"

namespace korvane {
namespace {

struct Origin {
  static constexpr std::string_view METADATA_NAME = "Origin";
  std::string pass;
  friend bool operator==(const Origin&, const Origin&) = default;
};
KV_RECORD(Origin, pass);
const RegisterMetadata<Origin> origin_registration;

using Bytes = std::vector<uint8_t>;

// CBOR pieces written out by hand: a short text (under 24 bytes) and raw bytes.
Bytes cbor(std::initializer_list<std::variant<std::string_view, uint8_t>> pieces) {
  Bytes out;
  for (const auto& p : pieces) {
    if (const auto* text = std::get_if<std::string_view>(&p)) {
      out.push_back(static_cast<uint8_t>(0x60 + text->size()));
      out.insert(out.end(), text->begin(), text->end());
    } else {
      out.push_back(std::get<uint8_t>(p));
    }
  }
  return out;
}
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TensorUid uid(std::string node, uint64_t index) { return TensorUid{TensorUid::PyTorch{std::move(node), index}}; }

Tensor scalar_tensor(Bytes data, BufferType type, std::string name, TensorSource source) {
  Tensor t;
  t.buffer = Buffer::from_vec(std::move(data));
  t.buffer_type = type;
  t.name = std::move(name);
  t.source = std::move(source);
  return t;
}

// The scalar Float32 tensor "x" over the bytes 1, 2, 3, 4 in DRAM, source Unknown.
const Bytes SCALAR_TENSOR = cbor({uint8_t{0xA7}, "shape", "WrappedScalarShape", "element_type", "Float32", "buffer",
                                  uint8_t{0x44}, uint8_t{1}, uint8_t{2}, uint8_t{3}, uint8_t{4}, "buffer_type", "Dram", "name",
                                  "x", "source", "Unknown", "metadata", uint8_t{0x80}});

TEST(TensorSerdeRecord, CborBytesByHand) {
  EXPECT_EQ(to_cbor(scalar_tensor({1, 2, 3, 4}, BufferType::Dram, "x", TensorSource{})), SCALAR_TENSOR);

  struct Case {
    const char* label;
    TensorSource source;
    Bytes expected;
  };
  const std::vector<Case> cases = {
      {"unknown", TensorSource{TensorSource::Unknown{}}, cbor({"Unknown"})},
      {"none", TensorSource{TensorSource::None{}}, cbor({"None"})},
      {"no uids", TensorSource{TensorSource::Some{}}, cbor({uint8_t{0xA1}, "Some", uint8_t{0xA1}, "tensor_uids", uint8_t{0x80}})},
      {"one uid", TensorSource{TensorSource::Some{{uid("a", 1)}}},
       cbor({uint8_t{0xA1}, "Some", uint8_t{0xA1}, "tensor_uids", uint8_t{0x81}, uint8_t{0xA1}, "PyTorch",
             uint8_t{0xA2}, "node", "a", "index", uint8_t{0x01}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(to_cbor(c.source), c.expected);
  }

  // Byte-string heads: empty, 23 and 24 bytes.
  EXPECT_EQ(to_cbor(Buffer()), (Bytes{0x40}));
  EXPECT_EQ(to_cbor(Buffer::from_vec(Bytes(23, 7)))[0], 0x57);
  const Bytes b24 = to_cbor(Buffer::from_vec(Bytes(24, 7)));
  EXPECT_EQ((Bytes{b24[0], b24[1]}), (Bytes{0x58, 0x18}));
  // Only the view's bytes are written.
  EXPECT_EQ(to_cbor(*Buffer::from_vec(Bytes{9, 8, 7, 6}).view(1, 2)), (Bytes{0x42, 8, 7}));

  // A buffer also reads from an array of byte values; a value above 255 is
  // refused.
  auto from_array = from_cbor<Buffer>(Bytes{0x83, 0x01, 0x02, 0x18, 0xff});
  ASSERT_TRUE(from_array.has_value()) << from_array.error().message();
  EXPECT_EQ(*from_array, Buffer::from_vec(Bytes{1, 2, 255}));
  auto too_big = from_cbor<Buffer>(Bytes{0x81, 0x19, 0x01, 0x00});
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error().message(), "invalid value: integer `256`, expected u8");
  auto not_bytes = from_cbor<Buffer>(Bytes{0x63, 0x61, 0x62, 0x63});
  ASSERT_FALSE(not_bytes.has_value());
  EXPECT_EQ(not_bytes.error().message(), "invalid type: string, expected byte buffer");

  TensorMap map;
  map.inner.emplace(TensorIndex{3}, scalar_tensor({1, 2, 3, 4}, BufferType::Dram, "x", TensorSource{}));
  EXPECT_EQ(to_cbor(map), concat({cbor({uint8_t{0xA1}, "inner", uint8_t{0xA1}, uint8_t{0x03}}), SCALAR_TENSOR}));
}

TEST(TensorSerdeRecord, TextFormsByHand) {
  Tensor t = scalar_tensor({1, 2, 3, 4}, BufferType::Dram, "x", TensorSource{TensorSource::Some{{uid("a", 0)}}});
  const std::string json =
      R"({"shape":"WrappedScalarShape","element_type":"Float32","buffer":[1,2,3,4],"buffer_type":"Dram","name":"x",)"
      R"("source":{"Some":{"tensor_uids":[{"PyTorch":{"node":"a","index":0}}]}},"metadata":[]})";
  EXPECT_EQ(to_json(t), json);
  auto back = from_json<Tensor>(json);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, t);

  const std::string yaml = to_yaml(scalar_tensor({}, BufferType::Sram, "", TensorSource{}));
  EXPECT_EQ(yaml,
            "---\nshape: WrappedScalarShape\nelement_type: Float32\nbuffer: []\nbuffer_type: Sram\nname: \"\"\n"
            "source: Unknown\nmetadata: []\n");
}

TEST(TensorSerdeRecord, RoundTrips) {
  Tensor plain = scalar_tensor({}, BufferType::Sram, "", TensorSource{});
  Tensor full(std::vector<uint64_t>{2, 3}, ElementType::Int8{QuantizationInfo{{{-1.0, 1.0}}, {}}});
  full.buffer = Buffer::from_vec(Bytes{1, 2, 3, 4, 5, 250});
  full.buffer_type = BufferType::VAcc;
  full.name = "weights";
  full.source = TensorSource{TensorSource::Some{{uid("b", 7), uid("a", 0), uid("a", 2)}}};
  full.metadata.persistent.insert(Origin{"fold"});
  Tensor none_source = plain;
  none_source.source = TensorSource{TensorSource::None{}};

  serde_testing::expect_round_trips(plain, "plain");
  serde_testing::expect_round_trips(full, "full");
  serde_testing::expect_round_trips(none_source, "none source");

  TensorMap map;
  serde_testing::expect_round_trips(map, "empty map");
  map.inner.emplace(TensorIndex{5}, full);
  map.inner.emplace(TensorIndex{0}, plain);
  map.inner.emplace(TensorIndex{1u << 20}, none_source);
  serde_testing::expect_round_trips(map, "map");

  // A buffer view comes back as its bytes alone.
  Tensor viewed = plain;
  viewed.buffer = *Buffer::from_vec(Bytes{9, 8, 7, 6, 5, 4}).view(1, 4);
  auto back = from_cbor<Tensor>(to_cbor(viewed));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(back->buffer.offset(), 0u);
  EXPECT_EQ(back->buffer.size(), 4u);
  EXPECT_EQ(*back, viewed);

  // The in-memory absent name is written as the empty text.
  Tensor unnamed = plain;
  unnamed.name.reset();
  EXPECT_EQ(to_cbor(unnamed), to_cbor(plain));
}

TEST(TensorSerdeRecord, CborReading) {
  const Bytes shape = cbor({"shape", "WrappedScalarShape"});
  const Bytes element_type = cbor({"element_type", "Float32"});
  const Bytes buffer = cbor({"buffer", uint8_t{0x44}, uint8_t{9}, uint8_t{0}, uint8_t{0}, uint8_t{0}});
  const Bytes buffer_type = cbor({"buffer_type", "Host"});
  const Bytes name = cbor({"name", "n"});
  const Bytes source = cbor({"source", "None"});
  const Bytes metadata = cbor({"metadata", uint8_t{0x81}, uint8_t{0xA1}, "Origin", uint8_t{0xA1}, "pass", "p"});
  const Bytes extra = cbor({"extra", uint8_t{0x82}, uint8_t{0x01}, uint8_t{0xA0}});
  auto map_of = [](uint8_t n, std::initializer_list<Bytes> fields) {
    Bytes out{static_cast<uint8_t>(0xA0 + n)};
    for (const Bytes& f : fields) out.insert(out.end(), f.begin(), f.end());
    return out;
  };

  auto defaults = from_cbor<Tensor>(map_of(5, {source, name, buffer, element_type, shape}));
  ASSERT_TRUE(defaults.has_value()) << defaults.error().message();
  EXPECT_EQ(defaults->buffer_type, BufferType::Sram);
  EXPECT_TRUE(defaults->metadata.persistent.empty());
  EXPECT_EQ(defaults->name, "n");
  EXPECT_EQ(defaults->buffer.as_bytes()[0], 9);

  auto full = from_cbor<Tensor>(map_of(8, {shape, element_type, buffer, extra, buffer_type, name, source, metadata}));
  ASSERT_TRUE(full.has_value()) << full.error().message();
  EXPECT_EQ(full->buffer_type, BufferType::Host);
  ASSERT_NE(full->metadata.persistent.get<Origin>(), nullptr);
  EXPECT_EQ(full->metadata.persistent.get<Origin>()->pass, "p");

  struct Case {
    const char* label;
    Bytes bytes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no name", map_of(4, {shape, element_type, buffer, source}), "missing field `name`"},
      {"no shape nor source", map_of(3, {element_type, buffer, name}), "missing field `shape`"},
      {"no buffer", map_of(4, {shape, element_type, name, source}), "missing field `buffer`"},
      {"repeated key", map_of(6, {shape, element_type, buffer, name, source, name}), "duplicate field `name`"},
      {"not a map", cbor({"TensorLike"}), "invalid type: string, expected map"},
      {"buffer as text", map_of(5, {shape, element_type, cbor({"buffer", "ab"}), name, source}),
       "invalid type: string, expected byte buffer"},
      {"name as integer", map_of(5, {shape, element_type, buffer, cbor({"name", uint8_t{0x05}}), source}),
       "invalid type: integer `5`, expected string"},
      {"lower-case source", map_of(5, {shape, element_type, buffer, name, cbor({"source", "unknown"})}),
       "unknown variant `unknown`, expected one of `Some`, `None`, `Unknown`"},
      {"unknown metadata", map_of(6, {shape, element_type, buffer, name, source, cbor({"metadata", uint8_t{0x81}, uint8_t{0xA1}, "Nope", uint8_t{0xF6}})}),
       "unknown variant `Nope`, expected one of `Hint`, `Label`, `Origin`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto t = from_cbor<Tensor>(c.bytes);
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().message(), c.expected);
  }
}

TEST(TensorSerdeSource, CborReading) {
  const Bytes one = cbor({uint8_t{0xA1}, "PyTorch", uint8_t{0xA2}, "node", "a", "index", uint8_t{0x00}});
  const Bytes swapped = cbor({uint8_t{0xA1}, "PyTorch", uint8_t{0xA2}, "index", uint8_t{0x00}, "node", "a"});
  auto some = [](uint8_t n, std::initializer_list<Bytes> uids) {
    Bytes out = cbor({uint8_t{0xA1}, "Some", uint8_t{0xA1}, "tensor_uids", static_cast<uint8_t>(0x80 + n)});
    for (const Bytes& b : uids) out.insert(out.end(), b.begin(), b.end());
    return out;
  };

  struct Good {
    const char* label;
    Bytes bytes;
    TensorSource expected;
  };
  const std::vector<Good> good = {
      {"keys in either order", some(2, {one, swapped}), TensorSource{TensorSource::Some{{uid("a", 0)}}}},
      {"empty array", some(0, {}), TensorSource{TensorSource::Some{}}},
      {"empty byte string", cbor({uint8_t{0xA1}, "Some", uint8_t{0xA1}, "tensor_uids", uint8_t{0x40}}),
       TensorSource{TensorSource::Some{}}},
      {"unknown key skipped",
       cbor({uint8_t{0xA1}, "Some", uint8_t{0xA2}, "other", uint8_t{0x01}, "tensor_uids", uint8_t{0x80}}),
       TensorSource{TensorSource::Some{}}},
      {"none", cbor({"None"}), TensorSource{TensorSource::None{}}},
  };
  for (const Good& c : good) {
    SCOPED_TRACE(c.label);
    auto s = from_cbor<TensorSource>(c.bytes);
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_EQ(*s, c.expected);
  }

  struct Bad {
    const char* label;
    Bytes bytes;
    std::string expected;
  };
  const std::vector<Bad> bad = {
      {"only index", some(1, {cbor({uint8_t{0xA1}, "PyTorch", uint8_t{0xA1}, "index", uint8_t{0x00}})}),
       "missing field `node`"},
      {"empty uid", some(1, {cbor({uint8_t{0xA1}, "PyTorch", uint8_t{0xA0}})}), "missing field `node`"},
      {"only node", some(1, {cbor({uint8_t{0xA1}, "PyTorch", uint8_t{0xA1}, "node", "a"})}), "missing field `index`"},
      {"negative index", some(1, {cbor({uint8_t{0xA1}, "PyTorch", uint8_t{0xA2}, "node", "a", "index", uint8_t{0x20}})}),
       "unexpected negative integer"},
      {"integer node", some(1, {cbor({uint8_t{0xA1}, "PyTorch", uint8_t{0xA2}, "node", uint8_t{0x05}, "index", uint8_t{0x00}})}),
       "invalid type: integer `5`, expected string"},
      {"byte string of uids", cbor({uint8_t{0xA1}, "Some", uint8_t{0xA1}, "tensor_uids", uint8_t{0x41}, uint8_t{0x07}}),
       "invalid type: integer `7`, expected enum TensorUid"},
      {"no tensor_uids", cbor({uint8_t{0xA1}, "Some", uint8_t{0xA0}}), "missing field `tensor_uids`"},
      {"lower-case name", cbor({"unknown"}), "unknown variant `unknown`, expected one of `Some`, `None`, `Unknown`"},
      {"integer", Bytes{0x01}, "invalid type: integer `1`, expected enum"},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.label);
    auto s = from_cbor<TensorSource>(c.bytes);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message(), c.expected);
  }
}

TEST(TensorSerdeMap, CborReading) {
  auto entry = [](uint8_t key, std::string_view name) {
    return concat({Bytes{key}, cbor({uint8_t{0xA5}, "shape", "WrappedScalarShape", "element_type", "Float32",
                                     "buffer", uint8_t{0x40}, "name", name, "source", "Unknown"})});
  };
  auto inner = [](uint8_t n, std::initializer_list<Bytes> entries) {
    Bytes out = cbor({uint8_t{0xA1}, "inner", static_cast<uint8_t>(0xA0 + n)});
    for (const Bytes& e : entries) out.insert(out.end(), e.begin(), e.end());
    return out;
  };

  auto sorted = from_cbor<TensorMap>(inner(3, {entry(7, "c"), entry(2, "a"), entry(5, "b")}));
  ASSERT_TRUE(sorted.has_value()) << sorted.error().message();
  std::vector<uint64_t> keys;
  for (const auto& [index, tensor] : sorted->inner) keys.push_back(index.value);
  EXPECT_EQ(keys, (std::vector<uint64_t>{2, 5, 7}));
  const Bytes written = to_cbor(*sorted);
  const Bytes expected_prefix = concat({cbor({uint8_t{0xA1}, "inner", uint8_t{0xA3}}), Bytes{0x02}});
  EXPECT_TRUE(std::equal(expected_prefix.begin(), expected_prefix.end(), written.begin()));
  auto again = from_cbor<TensorMap>(written);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *sorted);

  auto repeated = from_cbor<TensorMap>(inner(2, {entry(4, "first"), entry(4, "second")}));
  ASSERT_TRUE(repeated.has_value()) << repeated.error().message();
  ASSERT_EQ(repeated->size(), 1u);
  EXPECT_EQ((*repeated)[TensorIndex{4}].name, "second");

  auto empty = from_cbor<TensorMap>(inner(0, {}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  const Bytes tensor_a = entry(0, "a");
  const Bytes value_a(tensor_a.begin() + 1, tensor_a.end());
  struct Bad {
    const char* label;
    Bytes bytes;
    std::string expected;
  };
  const std::vector<Bad> bad = {
      {"text key", inner(1, {concat({cbor({"k"}), value_a})}), "invalid type: string, expected integer"},
      {"negative key", inner(1, {concat({Bytes{0x20}, value_a})}),
       "unexpected negative integer"},
      {"no inner", Bytes{0xA0}, "missing field `inner`"},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.label);
    auto m = from_cbor<TensorMap>(c.bytes);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().message(), c.expected);
  }
}

TEST(TensorSerdeRecord, JsonReading) {
  const std::string base = R"("shape":"WrappedScalarShape","element_type":"Float32","buffer":[7,0,0,0],)";
  auto defaults = from_json<Tensor>("{" + base + R"("name":"n","source":"None"})");
  ASSERT_TRUE(defaults.has_value()) << defaults.error().message();
  EXPECT_EQ(defaults->buffer_type, BufferType::Sram);
  EXPECT_TRUE(defaults->metadata.persistent.empty());

  auto with_metadata = from_json<Tensor>("{" + base + R"("name":"n","source":"None","metadata":[{"Origin":{"pass":"q"}}]})");
  ASSERT_TRUE(with_metadata.has_value()) << with_metadata.error().message();
  EXPECT_EQ(with_metadata->metadata.persistent.get<Origin>()->pass, "q");

  struct Case {
    const char* label;
    std::string json;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"not an object", "[]", "invalid value (object expected)"},
      {"missing fields", R"({"buffer":[]})",
       "field errors (shape: missing field, element_type: missing field, name: missing field, source: missing field)"},
      {"name not a string", "{" + base + R"("name":5,"source":"None"})", "field errors (name: invalid value (string expected))"},
      {"byte above 255", R"({"shape":"WrappedScalarShape","element_type":"Float32","buffer":[1,256],"name":"n","source":"None"})",
       "field errors (buffer: value is out of bounds)"},
      {"buffer not an array", R"({"shape":"WrappedScalarShape","element_type":"Float32","buffer":"ab","name":"n","source":"None"})",
       "field errors (buffer: invalid value (array expected))"},
      {"bad metadata", "{" + base + R"("name":"n","source":"None","metadata":[{}]})",
       "field errors (metadata: expected externally tagged dyn Metadata)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto t = from_json<Tensor>(c.json);
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().message(), c.expected);
  }
}

AxisTag label_tag(const char* label) { return AxisTag::label_stride(AxisTagLabel::owned(label), 1); }

Tensor with_bytes(TensorShape shape, ElementType element_type, Bytes data) {
  Tensor t(std::move(shape), std::move(element_type));
  t.buffer = Buffer::from_vec(std::move(data));
  return t;
}

// A tensor whose fields disagree is refused by every form's reader with the
// same text, whether it stands alone or sits in a tensor map.
TEST(TensorSerdeRecord, InconsistentTensorsRefused) {
  const ElementType f32 = ElementType::Float32{};
  const ElementType no_parameter = ElementType::Int8{QuantizationInfo{{}, {}}};
  BufferStridedShape chip_base;
  chip_base.chip_shape.base = 2;
  BufferStridedShape negative_offset;
  negative_offset.in_slice_shape.base = -3;
  MultiShape short_windows;
  const AxisProj window = AxisProj::new_axis(BaseAxis::orig(), label_tag("o"), 5);
  short_windows.shape.insert_or_assign(AxisClass::InSlice,
                                       {AxisProj::UnSlide{Windows{{window, window}, {1}}, {}}});

  struct Case {
    const char* label;
    Tensor tensor;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"buffer shorter than the shape", with_bytes(UnlabeledShape{{2, 3}}, f32, {1, 2, 3}),
       "the buffer holds 3 bytes, but a tensor of shape [2, 3] and element type Float32 needs 24"},
      {"packed buffer one byte short", with_bytes(UnlabeledShape{{3}}, ElementType::RawInt4{}, {1}),
       "the buffer holds 1 bytes, but a tensor of shape [3] and element type RawInt4 needs 2"},
      {"size in bytes overflows", Tensor(UnlabeledShape{{UINT64_MAX, 4}}, f32),
       "the size in bytes of a tensor of shape [18446744073709551615, 4] cannot be computed: attempt to multiply "
       "with overflow"},
      {"negative stride", Tensor(StridedShape{{AxisTagSizeStride{label_tag("a"), 4, -1}}, 0}, f32),
       "the size in bytes of a tensor of shape [a_1=4:-1] cannot be computed: Negative strides are not supported."},
      {"split position of an empty inner shape", Tensor(SplitUnlabeledShape{{{0, 2}}, UnlabeledShape{}}, f32),
       "split axes must be within the inner shape's dimensions"},
      {"dynamic split position past the inner shape",
       Tensor(DynamicSplitUnlabeledShape{{{1, SymExpr::const_int(2)}}, DynamicUnlabeledShape{{SymExpr::var("n")}}}, f32),
       "split axes must be within the inner shape's dimensions"},
      {"buffer strided chip base", Tensor(chip_base, f32),
       "the base of the chip part of a buffer strided shape must be 0, not 2"},
      {"buffer strided negative offset", Tensor(negative_offset, f32),
       "the in-slice base of a buffer strided shape must not be negative, not -3"},
      {"window without its stride", Tensor(short_windows, f32), "an unslid axis has 2 window axes but 1 window strides"},
      {"per-tensor quantization without a parameter", with_bytes(UnlabeledShape{{2}}, no_parameter, {1, 2}),
       check_quantization(no_parameter).error().message()},
      {"quantization axis past the shape",
       with_bytes(UnlabeledShape{{2}}, ElementType::Int8{QuantizationInfo{{{-1.0, 1.0}}, {5}}}, {1, 2}),
       "invalid quantization axes([5]) for shape([2])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto cbor = from_cbor<Tensor>(to_cbor(c.tensor));
    ASSERT_FALSE(cbor.has_value());
    EXPECT_EQ(cbor.error().message(), c.expected);
    auto compact = from_compact<Tensor>(to_compact(c.tensor));
    ASSERT_FALSE(compact.has_value());
    EXPECT_EQ(compact.error().message(), c.expected);
    // The text forms name the fields on the way to the failing record.
    auto json = from_json<Tensor>(to_json(c.tensor));
    ASSERT_FALSE(json.has_value());
    EXPECT_THAT(json.error().message(), ::testing::HasSubstr(c.expected));
    auto yaml = from_yaml<Tensor>(to_yaml(c.tensor));
    ASSERT_FALSE(yaml.has_value());
    EXPECT_THAT(yaml.error().message(), ::testing::HasSubstr(c.expected));

    TensorMap map;
    map.inner.emplace(TensorIndex{1}, Tensor());
    map.inner.emplace(TensorIndex{2}, c.tensor);
    auto in_map = from_cbor<TensorMap>(to_cbor(map));
    ASSERT_FALSE(in_map.has_value());
    EXPECT_EQ(in_map.error().message(), c.expected);
  }
}

// Tensors at the edges of those agreements still read back in every form.
TEST(TensorSerdeRecord, ConsistentEdgeTensorsRead) {
  const ElementType f32 = ElementType::Float32{};
  MultiShape multi;
  multi.shape.insert_or_assign(AxisClass::InSlice, {AxisProj::sym_axis(label_tag("s"), SymExpr::var("n"))});
  struct Case {
    const char* label;
    Tensor tensor;
  };
  const std::vector<Case> cases = {
      {"large descriptor without data", Tensor(UnlabeledShape{{1u << 20, 1u << 20}}, f32)},
      {"buffer longer than the shape", with_bytes(UnlabeledShape{{1}}, f32, {1, 2, 3, 4, 5, 6})},
      {"odd packed count", with_bytes(UnlabeledShape{{3}}, ElementType::RawInt4{}, {0x21, 0x03})},
      {"zero-sized axis", Tensor(UnlabeledShape{{0, 3}}, f32)},
      {"dynamic shape with data", with_bytes(DynamicUnlabeledShape{{SymExpr::var("n")}}, f32, {1, 2, 3, 4})},
      {"split within the inner shape", Tensor(SplitUnlabeledShape{{{1, 2}, {0, 3}}, UnlabeledShape{{2, 4}}}, f32)},
      {"symbolic multi-shape descriptor", Tensor(multi, f32)},
      {"per-axis quantization", with_bytes(UnlabeledShape{{2}},
                                           ElementType::Int8{QuantizationInfo{{{-1.0, 1.0}, {-2.0, 2.0}}, {0}}},
                                           {1, 2})},
      {"quantized descriptor without data", Tensor(UnlabeledShape{{2}}, ElementType::Int8{QuantizationInfo{{}, {}}})},
  };
  for (const Case& c : cases) serde_testing::expect_round_trips(c.tensor, c.label);
}

}  // namespace
}  // namespace korvane

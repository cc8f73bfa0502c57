#include "ir_common/tensor/tensor.h"

#include <bit>
#include <cmath>
#include <functional>

#include "config/global.h"

#include <gtest/gtest.h>

#include "ir_common/tensor/packed_view.h"
#include "ir_common/tensor/tensor_test_util.h"
#include "ir_common/tensor/tensor_typed.h"

namespace korvane {
namespace {

using namespace tensor_test;

AxisTagSize axis(const char* label, uint64_t size) {
  return AxisTagSize{AxisTag::label_stride(AxisTagLabel::from_static(label), 1), size};
}

BufferShape buffer_shape(std::vector<AxisTagSize> tail, uint64_t alignment) {
  BufferShape s;
  s.partitioning_shape = {axis("p", 2)};
  s.tail_shape = std::move(tail);
  s.tail_shape_alignment = alignment;
  return s;
}

TEST(TensorRecord, ConstructionDefaults) {
  Tensor t(std::vector<AxisTagSize>{axis("a", 2), axis("b", 3)}, ElementType::Float32{});
  EXPECT_EQ(t.shape.kind(), TensorShapeKind::TaggedShape);
  EXPECT_EQ(t.buffer_type, BufferType::Sram);
  EXPECT_EQ(t.name, std::optional<std::string>(""));
  EXPECT_EQ(t.source, TensorSource{});
  EXPECT_TRUE(t.metadata.persistent.empty() && t.metadata.transient.empty());
  EXPECT_EQ(t.buffer.size(), 0u);
  EXPECT_EQ(t.buffer.mem()->capacity(), 0u);
  std::string text = to_string(t);
  EXPECT_NE(text.find("\nno buffer\nsram\nname: \nsource: unknown\n"), std::string::npos) << text;

  Tensor u(std::vector<AxisTagSize>{axis("a", 2), axis("b", 3)}, ElementType::Float32{});
  EXPECT_NE(t.buffer.mem(), u.buffer.mem());

  Tensor a = Tensor::from_shape_kind(buffer_shape({axis("t", 4)}, 0), ElementType::Float32{});
  Tensor b(TensorShape(buffer_shape({axis("t", 4)}, 0)), ElementType::Float32{});
  EXPECT_EQ(a.shape, b.shape);
  EXPECT_EQ(a.element_type, b.element_type);

  // The quantization rule is not applied without data.
  Tensor q = unlabeled({2}, quantized_uint8({{0, 1}, {0, 2}}));
  EXPECT_FALSE(q.check_quantization().has_value());
}

struct Note {
  static constexpr std::string_view METADATA_NAME = "Note";
  int value = 0;
  friend bool operator==(const Note&, const Note&) = default;
};
KV_RECORD(Note, value);

TEST(TensorRecord, EmptyLikeAndCopies) {
  Tensor t = unlabeled({4}, ElementType::Float32{});
  ASSERT_TRUE(t.set_buffer(buffer_of<float>({1, 2, 3, 4})));
  t.buffer_type = BufferType::Dram;
  t.name = "w";
  t.source = TensorSource{TensorSource::Some{{TensorUid{TensorUid::PyTorch{"n", 0}}, TensorUid{TensorUid::PyTorch{"n", 1}}}}};
  t.metadata.persistent.insert(Note{3});
  Tensor e = Tensor::empty_like(t);
  EXPECT_EQ(e.buffer_type, BufferType::Dram);
  EXPECT_EQ(e.name, t.name);
  EXPECT_EQ(e.source, t.source);
  EXPECT_TRUE(e.metadata.persistent.empty());
  EXPECT_EQ(e.buffer.size(), 0u);
  ASSERT_TRUE(e.set_array(DynArray<float>::from_vec({4}, {9, 9, 9, 9})));
  EXPECT_EQ(values_of<float>(t), (std::vector<float>{1, 2, 3, 4}));

  Tensor copy = t;
  ASSERT_NE(copy.metadata.persistent.get<Note>(), nullptr);
  EXPECT_EQ(copy.metadata.persistent.get<Note>()->value, 3);
  Buffer taken = std::move(copy).into_buffer();
  EXPECT_EQ(taken.mem(), t.buffer.mem());
  EXPECT_EQ(Tensor::empty_like(t).into_buffer().size(), 0u);
}

TEST(TensorRecord, SourceText) {
  auto uid = [](const char* node, uint64_t index) { return TensorUid{TensorUid::PyTorch{node, index}}; };
  struct Case {
    TensorSource source;
    std::string text;
  };
  std::vector<Case> cases = {
      {TensorSource{TensorSource::None{}}, "none"},
      {TensorSource{}, "unknown"},
      {TensorSource{TensorSource::Some{}}, "{}"},
      {TensorSource{TensorSource::Some{{uid("a", 0), uid("a", 1), uid("b", 0), uid("c", 2), uid("d", 7)}}},
       "{(a, 0), (a, 1), (b, 0), (c, 2),\n(d, 7)}"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_string(c.source), c.text);
}

TEST(TensorRecord, QuantizationRule) {
  struct Case {
    ElementType et;
    bool ok;
  };
  std::vector<Case> cases = {
      {quantized_uint8({{0, 255}}), true},
      {quantized_uint8({{0, 255}, {0, 1}}), false},
      {quantized_uint8({}), false},
      {quantized_int8({{-1, 1}, {-2, 2}, {-3, 3}}, {0}), true},
      {ElementType::Int4Decoded{QuantizationInfo{{{0, 1}, {0, 2}}, {}}}, false},
      {ElementType::Float32{}, true},
      {ElementType::RawInt8{}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(debug_string(c.et));
    Tensor t = unlabeled({3}, c.et);
    Result<void> r = t.set_buffer(buffer_of<uint8_t>({1, 2, 3}));
    EXPECT_EQ(r.has_value(), c.ok);
    // The buffer stays installed either way.
    EXPECT_EQ(bytes_of(t.buffer), (std::vector<uint8_t>{1, 2, 3}));
    if (!c.ok) {
      EXPECT_TRUE(r.error().message().starts_with("per-tensor quantization("));
      EXPECT_TRUE(r.error().message().ends_with(") should have a single parameter"));
    }
  }
  Tensor t = unlabeled({2}, quantized_uint8({{0, 255}, {0, 1}}));
  EXPECT_EQ(t.check_quantization().error().message(),
            fmt::format("per-tensor quantization({}) should have a single parameter", t.element_type));

  auto made = Tensor::from_buffer(std::vector<uint64_t>{2}, quantized_uint8({{0, 255}, {0, 1}}),
                                  buffer_of<uint8_t>({1, 2}));
  ASSERT_FALSE(made.has_value());
  Tensor shown = unlabeled({2}, quantized_uint8({{0, 255}, {0, 1}}));
  shown.buffer = buffer_of<uint8_t>({1, 2});
  EXPECT_EQ(made.error().message(), to_string(shown));
  ASSERT_NE(made.error().cause(), nullptr);
  EXPECT_EQ(made.error().cause()->message(), t.check_quantization().error().message());

  auto with = unlabeled({2}, quantized_uint8({})).with_bytes({1, 2});
  EXPECT_FALSE(with.has_value());
}

TEST(TensorRecord, EveryInstallationAppliesTheQuantizationRule) {
  struct Case {
    ElementType et;
    bool ok;
  };
  std::vector<Case> types = {
      {quantized_int8({{-1, 1}, {-2, 2}}), false},
      {quantized_int8({{-1, 1}, {-2, 2}}, {0}), true},
      {quantized_int8({{-1, 1}}), true},
  };
  using Install = std::function<Result<void>(Tensor)>;
  std::vector<std::pair<std::string, Install>> installs = {
      {"set_buffer", [](Tensor t) { return t.set_buffer(buffer_of<int8_t>({1, 2})); }},
      {"set_buffer bytes", [](Tensor t) { return t.set_buffer(std::vector<uint8_t>{1, 2}); }},
      {"with_buffer",
       [](Tensor t) -> Result<void> {
         KV_TRY(std::move(t).with_buffer(buffer_of<int8_t>({1, 2})));
         return {};
       }},
      {"with_bytes",
       [](Tensor t) -> Result<void> {
         KV_TRY(std::move(t).with_bytes({1, 2}));
         return {};
       }},
      {"take_array", [](Tensor t) { return t.take_array(DynArray<int8_t>::from_vec({2}, {1, 2})); }},
      {"from_buffer",
       [](Tensor t) -> Result<void> {
         KV_TRY(Tensor::from_buffer(t.shape, t.element_type, buffer_of<int8_t>({1, 2})));
         return {};
       }},
  };
  for (const Case& c : types) {
    for (const auto& [name, install] : installs) {
      SCOPED_TRACE(name + " " + debug_string(c.et));
      Result<void> r = install(unlabeled({2}, c.et));
      EXPECT_EQ(r.has_value(), c.ok);
      if (!c.ok && !r.has_value()) {
        const Error& rule = name == "from_buffer" ? *r.error().cause() : r.error();
        EXPECT_EQ(rule.message(), fmt::format("per-tensor quantization({}) should have a single parameter", c.et));
      }
    }
    // Making an empty tensor like it never checks.
    Tensor like = Tensor::empty_like(unlabeled({2, 3}, c.et));
    EXPECT_EQ(like.element_type, c.et);
    EXPECT_EQ(like.buffer.size(), 0u);
  }
}

TEST(TensorRecord, BuiltAroundEveryShapeArgument) {
  StridedShape strided = StridedShape::from_sizes_and_strides({2, 2}, {4, 1});
  struct Case {
    TensorShape shape;
    TensorShapeKind kind;
  };
  std::vector<Case> cases = {
      {TensorShape(UnlabeledShape{{2}}), TensorShapeKind::UnlabeledShape},
      {buffer_shape({axis("t", 4)}, 0), TensorShapeKind::BufferShape},
      {strided, TensorShapeKind::StridedShape},
      {MultiShape{}, TensorShapeKind::MultiShape},
  };
  for (const Case& c : cases) {
    auto t = Tensor::from_buffer(c.shape, ElementType::Float32{}, Buffer::new_zeroed(4));
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->shape.kind(), c.kind);
    EXPECT_EQ(t->buffer.size(), 4u);
  }
  auto tagged = Tensor::from_buffer(std::vector<AxisTagSize>{axis("a", 1)}, ElementType::Float32{}, Buffer::new_zeroed(4));
  ASSERT_TRUE(tagged.has_value());
  EXPECT_EQ(tagged->shape.kind(), TensorShapeKind::TaggedShape);
}

TEST(TensorRecord, BufferInstallation) {
  Tensor b = unlabeled({4}, ElementType::Bool{});
  Buffer given = *buffer_of<uint8_t>({7, 0, 2, 255, 1}).view(1, 4);
  Buffer keep = given;
  ASSERT_TRUE(b.set_buffer(given));
  EXPECT_EQ(bytes_of(b.buffer), (std::vector<uint8_t>{0, 1, 1, 1}));
  EXPECT_EQ(b.buffer.offset(), 0u);
  EXPECT_EQ(bytes_of(keep), (std::vector<uint8_t>{0, 2, 255, 1}));

  // No normalisation when the tensor is built around the buffer.
  Tensor raw = *Tensor::from_buffer(std::vector<uint64_t>{3}, ElementType::Bool{}, buffer_of<uint8_t>({0, 2, 255}));
  EXPECT_EQ(bytes_of(raw.buffer), (std::vector<uint8_t>{0, 2, 255}));
  EXPECT_EQ(raw.shape.kind(), TensorShapeKind::UnlabeledShape);
  EXPECT_EQ(raw.buffer_type, BufferType::Sram);

  Tensor u = unlabeled({3}, ElementType::RawUint8{});
  Buffer shared = buffer_of<uint8_t>({0, 2, 255});
  ASSERT_TRUE(u.set_buffer(shared));
  EXPECT_EQ(u.buffer.mem(), shared.mem());

  // No size check.
  Tensor f = unlabeled({2}, ElementType::Float32{});
  EXPECT_TRUE(f.set_buffer(buffer_of<uint8_t>({1, 2, 3})).has_value());
  Tensor w = *std::move(f).with_buffer(Buffer::new_zeroed(8));
  EXPECT_EQ(values_of<float>(w), (std::vector<float>{0, 0}));
}

TEST(TensorRecord, BufferTypeCheck) {
  MultiShape no_in_slice;
  struct Case {
    TensorShape shape;
    BufferType type;
    std::string error;
  };
  std::vector<Case> cases = {
      {TensorShape(UnlabeledShape{{2}}), BufferType::Host, ""},
      {TensorShape(UnlabeledShape{{2}}), BufferType::Dram, ""},
      {TensorShape(UnlabeledShape{{2}}), BufferType::Sram, "Shape UnlabeledShape does not match buffer type sram"},
      {TensorShape(UnlabeledShape{{2}}), BufferType::VAcc, "Shape UnlabeledShape does not match buffer type vacc"},
      {TensorShape(buffer_shape({axis("t", 4)}, 0)), BufferType::Vrf, ""},
      {TensorShape(TensorShape::WrappedScalarShape{}), BufferType::Trf,
       "Shape WrappedScalarShape does not match buffer type trf"},
      {TensorShape(no_in_slice), BufferType::Acc, "Shape MultiShape does not match buffer type acc"},
  };
  for (const Case& c : cases) {
    Tensor t(c.shape, ElementType::Float32{});
    t.buffer_type = c.type;
    Result<void> r = t.check_buffer_type();
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().message();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

// ---- typed views ----

TEST(TensorView, KindAcceptance) {
  struct Case {
    ElementType et;
    std::function<Result<void>(const Tensor&)> view;
    std::string error;
  };
  auto as = []<class T>(std::type_identity<T>) {
    return [](const Tensor& t) -> Result<void> {
      KV_TRY(t.view<T>());
      return {};
    };
  };
  std::vector<Case> cases = {
      {ElementType::Int8{QuantizationInfo{{{-1, 1}}, {}}}, as(std::type_identity<int8_t>{}), ""},
      {ElementType::RawInt8{}, as(std::type_identity<int8_t>{}), ""},
      {ElementType::RawUint8{}, as(std::type_identity<uint8_t>{}), ""},
      {ElementType::Int32{QuantizationInfo{{{-1, 1}}, {}}}, as(std::type_identity<int32_t>{}), ""},
      {ElementType::Index{}, as(std::type_identity<uint64_t>{}), ""},
      {ElementType::Int4Decoded{QuantizationInfo{{{-1, 1}}, {}}}, as(std::type_identity<i4>{}), ""},
      {ElementType::RawInt9{}, as(std::type_identity<i9>{}), ""},
      {ElementType::Bfloat16{}, as(std::type_identity<bf16>{}), ""},
      {ElementType::Bfloat16{}, as(std::type_identity<f16>{}),
       "Invalid type reference of `korvane::f16` to tensor of type `Bfloat16`"},
      {ElementType::Index{}, as(std::type_identity<int64_t>{}),
       "Invalid type reference of `i64` to tensor of type `Index`"},
      {ElementType::Int4{QuantizationInfo{{{-1, 1}}, {}}}, as(std::type_identity<i4>{}),
       fmt::format("Invalid type reference of `npu_alu::types::i4` to tensor of type `{}`",
                   debug_string(ElementType::Int4{QuantizationInfo{{{-1, 1}}, {}}}))},
      {ElementType::RawInt4{}, as(std::type_identity<i4>{}),
       "Invalid type reference of `npu_alu::types::i4` to tensor of type `RawInt4`"},
      {ElementType::Float4e2m1{}, as(std::type_identity<f4_e2>{}),
       "Invalid type reference of `npu_alu::types::f4_e2` to tensor of type `Float4e2m1`"},
      {ElementType::Int8{QuantizationInfo{{{-1, 1}}, {}}}, as(std::type_identity<uint8_t>{}),
       fmt::format("Invalid type reference of `u8` to tensor of type `{}`",
                   debug_string(ElementType::Int8{QuantizationInfo{{{-1, 1}}, {}}}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(debug_string(c.et));
    Tensor t = unlabeled({2}, c.et);
    t.buffer = Buffer::new_zeroed(16);
    Result<void> r = c.view(t);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().message();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(TensorView, LayoutAndCopyOnWrite) {
  // An empty buffer: out of bounds for a shape with elements, empty view for
  // a zero-sized axis.
  Tensor empty = unlabeled({2}, ElementType::Float32{});
  EXPECT_EQ(empty.view<float>().error().message(),
            "out of bounds for ShapeWithStride { shape: [2], stride: [1] } - end: 8, offset: 0, size: 0");
  EXPECT_TRUE(unlabeled({0, 3}, ElementType::Float32{}).view<float>().has_value());

  // A strided shape with an offset starts at that element.
  StridedShape strided{{AxisTagSizeStride{AxisTag::none(), 2, 2}}, 1};
  Tensor s(TensorShape(strided), ElementType::RawInt32{});
  s.buffer = buffer_of<int32_t>({0, 1, 2, 3, 4});
  EXPECT_EQ(values_of<int32_t>(s), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(s.padded_view<int32_t>().error().message(),
            "StridedShape does not support alinged stride shape for now. Consider to support this.");

  Tensor a = unlabeled({3}, ElementType::RawInt32{});
  ASSERT_TRUE(a.set_buffer(buffer_of<int32_t>({1, 2, 3})));
  Tensor b = a;
  const BufferMemory* block = a.buffer.mem().get();
  (*b.view_mut<int32_t>()).fill(5);
  EXPECT_EQ(values_of<int32_t>(a), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(values_of<int32_t>(b), (std::vector<int32_t>{5, 5, 5}));
  EXPECT_EQ(a.buffer.mem().get(), block);
  const BufferMemory* own = b.buffer.mem().get();
  (*b.view_mut<int32_t>()).fill(6);
  EXPECT_EQ(b.buffer.mem().get(), own);
}

TEST(TensorView, PaddedViewOfBufferShape) {
  Tensor t = Tensor::from_shape_kind(buffer_shape({axis("t", 3)}, 4), ElementType::Float32{});
  t.buffer = Buffer::new_zeroed(32);
  auto padded = t.padded_view<float>();
  ASSERT_TRUE(padded.has_value()) << padded.error().message();
  EXPECT_EQ(padded->shape(), (ArrayShape{2, 4}));
  // The logical elements alone (24 bytes) do not cover the padded tail.
  t.buffer = Buffer::new_zeroed(24);
  EXPECT_EQ(t.padded_view<float>().error().message(),
            "out of bounds for ShapeWithStride { shape: [2, 4], stride: [] } - end: 32, offset: 0, size: 24");
}

// ---- array stores ----

TEST(TensorSetArray, StoresAndFailures) {
  Tensor t = unlabeled({2, 3}, ElementType::Float32{});
  std::vector<float> values(20);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
  ASSERT_TRUE(t.set_array(DynArray<float>::from_vec({4, 5}, values)));
  EXPECT_EQ(t.shape.to_sizes(), (std::vector<uint64_t>{4, 5}));
  EXPECT_EQ(t.buffer.size(), 80u);
  EXPECT_EQ(values_of<float>(t), values);

  // Too many axes: the tensor is unchanged.
  Buffer before = t.buffer;
  auto r = t.set_array(DynArray<float>::from_vec({1, 1, 1}, {1}));
  EXPECT_EQ(r.error().message(), "invalid new sizes: self.ndim() (2) != sizes.len() (3)");
  EXPECT_EQ(t.buffer.mem(), before.mem());

  // Wrong representation: resized, fresh buffer, error.
  auto wrong = t.set_array(DynArray<int32_t>::from_vec({2}, {1, 2}).view());
  EXPECT_EQ(wrong.error().message().substr(0, 5), "inval");
  Tensor g = unlabeled({2}, ElementType::Float32{});
  EXPECT_EQ(g.set_array(DynArray<int32_t>::from_vec({3}, {1, 2, 3})).error().message(),
            "Invalid type reference of `i32` to tensor of type `Float32`");
  EXPECT_EQ(g.shape.to_sizes(), (std::vector<uint64_t>{3}));
  EXPECT_EQ(g.buffer.size(), 12u);

  // A transposed source is read in its own row-major order.
  DynArray<int32_t> src = DynArray<int32_t>::from_vec({2, 3}, {1, 2, 3, 4, 5, 6});
  DynArrayView<int32_t> transposed(src.data(), {3, 2}, {1, 3});
  Tensor i = unlabeled({3, 2}, ElementType::RawInt32{});
  ASSERT_TRUE(i.set_array(transposed));
  EXPECT_EQ(values_of<int32_t>(i), (std::vector<int32_t>{1, 4, 2, 5, 3, 6}));

  // Zero axes and zero-sized axes.
  Tensor scalar(TensorShape(TensorShape::WrappedScalarShape{}), ElementType::RawInt64{});
  ASSERT_TRUE(scalar.set_array(DynArray<int64_t>::from_vec({}, {42})));
  EXPECT_EQ(values_of<int64_t>(scalar), (std::vector<int64_t>{42}));
  Tensor none = unlabeled({2}, ElementType::Float32{});
  ASSERT_TRUE(none.set_array(DynArray<float>::from_vec({0}, {})));
  EXPECT_EQ(none.buffer.size(), 0u);

  // Bool data is 0 and 1.
  Tensor b = unlabeled({3}, ElementType::Bool{});
  ASSERT_TRUE(b.set_array(DynArray<bool>::from_vec({3}, {true, false, true})));
  EXPECT_EQ(bytes_of(b.buffer), (std::vector<uint8_t>{1, 0, 1}));

  // Quantization rule after the data is stored.
  Tensor q = unlabeled({2}, quantized_uint8({{0, 1}, {0, 2}}));
  auto qr = q.set_array(DynArray<uint8_t>::from_vec({2}, {7, 8}));
  EXPECT_FALSE(qr.has_value());
  EXPECT_EQ(bytes_of(q.buffer), (std::vector<uint8_t>{7, 8}));

  // The old block of a shared buffer stays with the other holder.
  Tensor a = unlabeled({2}, ElementType::RawInt8{});
  ASSERT_TRUE(a.set_buffer(buffer_of<int8_t>({1, 2})));
  Tensor other = a;
  ASSERT_TRUE(a.set_array(DynArray<int8_t>::from_vec({2}, {3, 4})));
  EXPECT_EQ(values_of<int8_t>(other), (std::vector<int8_t>{1, 2}));
}

TEST(TensorSetArray, PackedKinds) {
  auto i4s = [](std::vector<int8_t> v) {
    std::vector<i4> out;
    for (int8_t x : v) out.push_back(i4{x});
    return DynArray<i4>::from_vec({out.size()}, out);
  };
  struct Case {
    ElementType et;
    std::function<Result<void>(Tensor&)> store;
    std::vector<uint8_t> bytes;  // empty: error expected
    std::string error;
  };
  std::vector<Case> cases = {
      {ElementType::RawInt4{}, [&](Tensor& t) { return t.set_array(i4s({1, -1, 7, -8, 3})); }, {0xF1, 0x87, 0x03}, ""},
      {quantized_int4({{-1, 1}}), [&](Tensor& t) { return t.set_array(i4s({1, -1, 7, -8, 3})); }, {0xF1, 0x87, 0x03}, ""},
      {ElementType::Int4Decoded{QuantizationInfo{{{-1, 1}}, {}}},
       [&](Tensor& t) { return t.set_array(i4s({1, -1, 7, -8, 3})); },
       {0x01, 0xFF, 0x07, 0xF8, 0x03},
       ""},
      {ElementType::Float4e2m1{},
       [&](Tensor& t) { return t.set_array(i4s({1, 2, 3, 4, 5})); },
       {},
       "TypeId::of::<A>() (npu_alu::types::i4) != TypeId::of::<f4_e2>() (npu_alu::types::f4_e2)"},
      {ElementType::Int4{QuantizationInfo{{{-1, 1}}, {}}},
       [&](Tensor& t) {
         return t.set_array(DynArray<f4_e2>::from_vec({5}, std::vector<f4_e2>(5)));
       },
       {},
       "TypeId::of::<A>() (npu_alu::types::f4_e2) != TypeId::of::<i4>() (npu_alu::types::i4)"},
      {ElementType::RawInt4{},
       [&](Tensor& t) { return t.set_array(DynArray<int8_t>::from_vec({5}, std::vector<int8_t>(5))); },
       {},
       "TypeId::of::<A>() (i8) != TypeId::of::<i4>() (npu_alu::types::i4)"},
      {ElementType::Float4e2m1{},
       [&](Tensor& t) {
         return t.set_array(DynArray<f4_e2>::from_vec({5}, {f4_e2{1}, f4_e2{2}, f4_e2{3}, f4_e2{15}, f4_e2{8}}));
       },
       {0x21, 0xF3, 0x08},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(debug_string(c.et));
    Tensor t = unlabeled({2}, c.et);
    Result<void> r = c.store(t);
    EXPECT_EQ(t.element_type, c.et);
    EXPECT_EQ(t.shape.to_sizes(), (std::vector<uint64_t>{5}));
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(bytes_of(t.buffer), c.bytes);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
      EXPECT_EQ(t.buffer.size(), 0u);
    }
  }
}

TEST(TensorSetArray, TakeArray) {
  DynArray<int32_t> src = DynArray<int32_t>::from_vec({2, 2}, {1, 2, 3, 4});
  Tensor t = unlabeled({2, 2}, ElementType::RawInt32{});
  ASSERT_TRUE(t.take_array(DynArrayView<int32_t>(src.data(), {2, 2}, {1, 2}).to_owned()));
  EXPECT_EQ(values_of<int32_t>(t), (std::vector<int32_t>{1, 3, 2, 4}));
  Tensor b = unlabeled({2}, ElementType::Bool{});
  ASSERT_TRUE(b.take_array(DynArray<bool>::from_vec({2}, {true, false})));
  EXPECT_EQ(bytes_of(b.buffer), (std::vector<uint8_t>{1, 0}));
}

// ---- sizes and fills ----

TEST(TensorSizes, ByteSizesPerKind) {
  struct Case {
    ElementType et;
    uint64_t n;
    uint64_t chip_bytes;
    uint64_t host_bytes;
  };
  std::vector<Case> cases = {
      {ElementType::RawInt5{}, 7, 4, 7},        {ElementType::RawInt9{}, 7, 7, 14},
      {quantized_int4({{-1, 1}}), 0, 0, 0},     {ElementType::RawInt4{}, 7, 4, 4},
      {ElementType::Float32{}, 3, 12, 12},      {ElementType::Float4e2m1{}, 5, 3, 3},
      {ElementType::Index{}, 2, 16, 16},        {ElementType::DoubleInt4{QuantizationInfo{{{-1, 1}}, {}}}, 5, 5, 5},
      {ElementType::Bfloat16{}, 3, 6, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(debug_string(c.et));
    Tensor t = unlabeled({c.n}, c.et);
    EXPECT_EQ(t.size_in_bytes(), c.chip_bytes);
    EXPECT_EQ(t.calculation_size_in_bytes(), c.host_bytes);
    t.allocate_buffer();
    EXPECT_EQ(t.buffer.size(), c.host_bytes);
  }
  // One chip in the default configuration.
  Tensor f = unlabeled({1024}, ElementType::Float32{});
  EXPECT_EQ(f.size_in_bytes_per_chip(), 4096u / config::global_config().num_chips());
}

TEST(TensorSizes, BytesPerChip) {
  struct Case {
    std::vector<uint64_t> sizes;
    ElementType et;
    uint32_t chips;
    uint64_t per_chip;
  };
  std::vector<Case> cases = {
      {{1024}, ElementType::Float32{}, 4, 1024},
      {{10}, ElementType::RawInt8{}, 4, 2},
      {{5}, quantized_int4({{-1, 1}}), 2, 1},
      {{3, 5}, ElementType::Bfloat16{}, 1, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(debug_string(c.et));
    Config chosen = config::global_config();
    chosen.mutable_fields().num_chips = c.chips;
    config::ScopedGlobalConfig scope(chosen);
    EXPECT_EQ(unlabeled(c.sizes, c.et).size_in_bytes_per_chip(), c.per_chip);
  }
}

TEST(TensorSizes, Fills) {
  struct Case {
    ElementType et;
    uint64_t n;
    std::vector<uint8_t> zeros;       // empty with a panic text: stops
    std::vector<uint8_t> zero_point;
    std::string panic;
  };
  std::vector<Case> cases = {
      {ElementType::DoubleInt4{QuantizationInfo{{{-1, 1}}, {}}}, 5, {0, 0, 0, 0, 0}, {}, ""},
      {quantized_uint8({{0, 255}}), 2, {0, 0}, {0, 0}, ""},
      {quantized_uint8({{-1, 1}}), 2, {0, 0}, {128, 128}, ""},
      {ElementType::RawInt4{}, 3, {0, 0}, {0, 0}, ""},
      {ElementType::Float8e4m3{}, 2, {}, {}, "not yet implemented"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(debug_string(c.et));
    Tensor t = unlabeled({c.n}, c.et);
    if (!c.panic.empty()) {
      EXPECT_EQ(panic_text([&] { t.fill_zeros(); }), c.panic);
      EXPECT_EQ(panic_text([&] { t.fill_zero_point(); }), c.panic);
      continue;
    }
    t.fill_zeros();
    EXPECT_EQ(bytes_of(t.buffer), c.zeros);
    if (!c.zero_point.empty()) {
      t.fill_zero_point();
      EXPECT_EQ(bytes_of(t.buffer), c.zero_point);
    }
  }
  // Int4 with zero point 3: two elements per byte.
  ElementType int4 = quantized_int4({{-1, 1}});
  Tensor p = unlabeled({3}, int4);
  p.fill_zero_point();
  uint8_t z = static_cast<uint8_t>(int4.zero_point()) & 0x0F;
  EXPECT_EQ(bytes_of(p.buffer), (std::vector<uint8_t>{static_cast<uint8_t>(z | (z << 4)), z}));
  EXPECT_EQ(panic_text([&] { unlabeled({1}, ElementType::RawInt5{}).fill_zero_point(); }),
            "internal error: entered unreachable code");
}

// ---- 4-bit encodings ----

TEST(TensorPacked, DecodeEncode) {
  Tensor raw = unlabeled({3}, ElementType::RawInt4{});
  raw.buffer = buffer_of<uint8_t>({0x21, 0x0F});
  Tensor d = std::move(raw).into_decoded();
  EXPECT_EQ(d.element_type.kind(), ElementKind::Int4Decoded);
  EXPECT_EQ(d.element_type.quantization_info()->quantization_parameters,
            (std::vector<QuantizationParameter>{*ElementType(ElementType::RawInt4{}).value_range()}));
  EXPECT_EQ(bytes_of(d.buffer), (std::vector<uint8_t>{0x01, 0x02, 0xFF, 0x00}));

  Tensor f = unlabeled({2}, ElementType::Float4e2m1{});
  f.buffer = buffer_of<uint8_t>({0xF8});
  EXPECT_EQ(bytes_of(std::move(f).into_decoded().buffer), (std::vector<uint8_t>{8, 15}));

  Tensor e = unlabeled({3}, ElementType::Int4Decoded{QuantizationInfo{{{-1, 1}}, {}}});
  e.buffer = buffer_of<int8_t>({-1, 7, 3});
  Tensor packed = std::move(e).into_encoded();
  EXPECT_EQ(packed.element_type.kind(), ElementKind::Int4);
  EXPECT_EQ(bytes_of(packed.buffer), (std::vector<uint8_t>{0x7F, 0x03}));
  Tensor round = std::move(packed).into_decoded().into_encoded();
  EXPECT_EQ(bytes_of(round.buffer), (std::vector<uint8_t>{0x7F, 0x03}));

  Tensor bad = unlabeled({2}, quantized_int4({{0, 1}, {0, 2}}));
  EXPECT_TRUE(panic_text([&] { (void)std::move(bad).into_decoded(); }).starts_with("per-tensor quantization("));
}

TEST(TensorPacked, InPlaceViews) {
  Tensor t = unlabeled({3}, quantized_int4({{-1, 1}}));
  t.buffer = buffer_of<uint8_t>({0xF1, 0x07});
  auto v = view_i4(t);
  ASSERT_TRUE(v.has_value()) << v.error().message();
  std::vector<int8_t> got;
  for (i4 x : v->to_vec()) got.push_back(x.value);
  EXPECT_EQ(got, (std::vector<int8_t>{1, -1, 7}));
  EXPECT_EQ(view_f4_e2(t).error().message(),
            fmt::format("Invalid type reference of `f4_e2` to tensor of type `{}`", debug_string(t.element_type)));
  Tensor f = unlabeled({2}, ElementType::Float4e2m1{});
  f.buffer = buffer_of<uint8_t>({0xF8});
  EXPECT_EQ(view_f4_e2(f)->to_vec(), (std::vector<f4_e2>{f4_e2{8}, f4_e2{15}}));
  EXPECT_EQ(view_i4(unlabeled({2}, ElementType::Int4Decoded{})).error().message(),
            "Invalid type reference of `i4` to tensor of type `Int4Decoded { quantization_info: "
            "QuantizationInfo { quantization_parameters: [], axes: [] } }`");
}

TEST(TensorPacked, DoubleInt4) {
  struct Case {
    std::vector<AxisTagSize> tail;
    uint64_t alignment;
    std::vector<uint64_t> tail_sizes;
    uint64_t new_alignment;
  };
  std::vector<Case> cases = {
      {{axis("t", 5)}, 8, {3}, 4},
      {{axis("t", 5)}, 6, {3}, 3},
  };
  for (const Case& c : cases) {
    Tensor t = Tensor::from_shape_kind(buffer_shape(c.tail, c.alignment), ElementType::RawInt4{});
    Tensor d = std::move(t).into_double_int4();
    const BufferShape& s = std::get<TensorShape::BufferShape>(d.shape.value).inner;
    EXPECT_EQ(d.element_type.kind(), ElementKind::DoubleInt4);
    EXPECT_EQ(s.tail_shape.back().size, c.tail_sizes[0]);
    EXPECT_EQ(s.tail_shape_alignment, c.new_alignment);
  }
  Tensor odd = Tensor::from_shape_kind(buffer_shape({axis("t", 5)}, 3), ElementType::RawInt4{});
  EXPECT_EQ(panic_text([&] { (void)std::move(odd).into_double_int4(); }),
            "tail_shape_alignment 3 should be multiple of scale factor 2");
  Tensor flat = unlabeled({2}, ElementType::RawInt4{});
  EXPECT_EQ(panic_text([&] { (void)std::move(flat).into_double_int4(); }), "not implemented");

  Tensor e = Tensor::from_shape_kind(buffer_shape({}, 4), ElementType::DoubleInt4{QuantizationInfo{{{-1, 1}}, {}}});
  e.buffer = buffer_of<uint8_t>({0xF1});
  Tensor dec = std::move(e).double_int4_into_decoded();
  const BufferShape& s = std::get<TensorShape::BufferShape>(dec.shape.value).inner;
  ASSERT_EQ(s.tail_shape.size(), 1u);
  EXPECT_EQ(s.tail_shape[0], axis("last", 2));
  EXPECT_EQ(s.tail_shape_alignment, 8u);
  EXPECT_EQ(bytes_of(dec.buffer), (std::vector<uint8_t>{0x01, 0xFF}));
}

// ---- float and quantized conversions ----

TEST(TensorConvert, FloatRoundTrips) {
  Tensor u = unlabeled({3}, quantized_uint8({{0, 255}}));
  u.buffer = buffer_of<uint8_t>({0, 100, 255});
  EXPECT_EQ(u.to_f64_array()->to_vec(), (std::vector<double>{0, 100, 255}));

  struct Case {
    double x;
    uint8_t stored;
  };
  std::vector<Case> cases = {{2.5, 3}, {-2.5, 0}, {300.0, 255}, {INFINITY, 255}, {NAN, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    ASSERT_TRUE(u.assign_f64_array(DynArray<double>::from_vec({1}, {c.x})));
    EXPECT_EQ(bytes_of(u.buffer), (std::vector<uint8_t>{c.stored}));
  }
  Tensor z = unlabeled({1}, quantized_uint8({{0, 0}}));
  ASSERT_TRUE(z.assign_f64_array(DynArray<double>::from_vec({1}, {0.0})));
  Tensor inf = unlabeled({1}, quantized_uint8({{1, 1}}));
  EXPECT_EQ(panic_text([&] { (void)inf.assign_f64_array(DynArray<double>::from_vec({1}, {0.0})); }),
            "zero point is infinite when max == min != 0");

  Tensor p = unlabeled({3}, quantized_int4({{-8, 7}}));
  ASSERT_TRUE(p.assign_f64_array(DynArray<double>::from_vec({3}, {1.0, -1.0, 3.0})));
  EXPECT_EQ(p.element_type.kind(), ElementKind::Int4);
  EXPECT_EQ(p.buffer.size(), 2u);

  Tensor f = unlabeled({2}, ElementType::Bfloat16{});
  ASSERT_TRUE(f.assign_f64_array(DynArray<double>::from_vec({2}, {1.0, -2.0})));
  EXPECT_EQ(f.to_f64_array()->to_vec(), (std::vector<double>{1.0, -2.0}));
  EXPECT_EQ(panic_text([&] { (void)unlabeled({1}, quantized_int4({{-8, 7}})).to_f64_array(); }), "not implemented");
}

TEST(TensorConvert, ComputationAndRawCasts) {
  Tensor b = unlabeled({2}, ElementType::Bool{});
  ASSERT_TRUE(b.set_buffer(buffer_of<uint8_t>({1, 0})));
  EXPECT_EQ(b.to_computation_i32_array()->to_vec(), (std::vector<int32_t>{1, 0}));
  ASSERT_TRUE(b.cast_raw(ElementType::RawInt32{}));
  EXPECT_EQ(values_of<int32_t>(b), (std::vector<int32_t>{1, 0}));

  Tensor q = unlabeled({2}, quantized_int8({{-1.0, 1.0}}));
  ASSERT_TRUE(q.set_buffer(buffer_of<int8_t>({-128, 127})));
  int32_t zp = q.element_type.zero_point();
  ASSERT_TRUE(q.cast_raw(ElementType::RawInt9{}));
  EXPECT_EQ(q.element_type.kind(), ElementKind::RawInt9);
  auto nine = values_of<i9>(q);
  ASSERT_EQ(nine.size(), 2u);
  EXPECT_EQ(nine[0].value, -128 - zp);
  EXPECT_EQ(nine[1].value, 127 - zp);

  Tensor multi = unlabeled({2}, quantized_int8({{-1.0, 1.0}, {0.0, 2.0}}, {0}));
  multi.buffer = buffer_of<int8_t>({1, 2});
  EXPECT_EQ(multi.cast_raw(ElementType::RawInt9{}).error().message(), "multi-zeropoints not supported");

  Tensor f = unlabeled({1}, ElementType::Float32{});
  EXPECT_EQ(f.cast_raw(ElementType::RawInt32{}).error().message(), "not supported yet (f32, raw_i32)");
}

TEST(TensorConvert, SubtractZeroPoint) {
  std::vector<int8_t> values{-128, 0, 127};
  EXPECT_EQ(*subtract_zero_point_i8(std::span<const int8_t>(values), 127), (std::vector<int16_t>{-255, -127, 0}));
  EXPECT_FALSE(subtract_zero_point_i8(std::span<const int8_t>(values), 128).has_value());
  EXPECT_FALSE(subtract_zero_point_i8(std::span<const int8_t>(values), -129).has_value());
}

// ---- display ----

TEST(TensorDisplay, BufferAndNameLines) {
  struct Case {
    ElementType et;
    std::vector<uint64_t> sizes;
    std::vector<uint8_t> bytes;
    std::string buffer_line;
  };
  auto f32_bytes = [](float v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  std::vector<Case> cases = {
      {ElementType::Float32{}, {1}, f32_bytes(1.5f), "buffer value 1.5"},
      {ElementType::Float32{}, {2, 2}, std::vector<uint8_t>(16), "buffer 16B"},
      {ElementType::Float32{}, {2}, {}, "no buffer"},
      {quantized_int8({{-1, 1}}), {1}, {0xFF}, "buffer value -1"},
      {quantized_uint8({{-1, 1}}), {1}, {0xFF}, "buffer value 255"},
      {quantized_int4({{-1, 1}}), {1}, {0x0F}, "buffer value -1"},
      {ElementType::DoubleInt4{QuantizationInfo{{{-1, 1}}, {}}}, {1}, {0xF1}, "buffer value 1/-1"},
      {ElementType::Bool{}, {1}, {1}, "buffer value true"},
  };
  for (const Case& c : cases) {
    Tensor t = unlabeled(c.sizes, c.et);
    if (!c.bytes.empty()) t.buffer = buffer_of<uint8_t>(c.bytes);
    std::string text = to_string(t);
    EXPECT_NE(text.find("\n" + c.buffer_line + "\nsram\n"), std::string::npos) << text;
  }
  Tensor n = unlabeled({2}, ElementType::Float32{});
  n.name = "layer/0/";
  n.buffer_type = BufferType::Host;
  std::string text = to_string(n);
  EXPECT_TRUE(text.ends_with("no buffer\nhost\nname: layer\n  /0\n  /\nsource: unknown\n")) << text;
}

}  // namespace
}  // namespace korvane

#include "ir_common/tensor/tensor.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "arith/quantize.h"
#include "base/check.h"
#include "base/float_text.h"
#include "base/int_math.h"
#include "base/overloaded.h"
#include "config/global.h"
#include "ir_common/tensor/tensor_typed.h"
#include "ir_common/tensor_shape/multi_shape_queries.h"

namespace korvane {

namespace {


bool is_dynamic(TensorShapeKind kind) {
  return kind == TensorShapeKind::DynamicUnlabeledShape || kind == TensorShapeKind::DynamicTaggedShape ||
         kind == TensorShapeKind::DynamicStridedShape || kind == TensorShapeKind::DynamicSplitUnlabeledShape;
}

uint8_t sign_extend_nibble(uint8_t nibble) {
  return static_cast<uint8_t>(static_cast<int8_t>(static_cast<uint8_t>(nibble << 4)) >> 4);
}

// Two values per byte: the first in the low nibble; an odd count leaves the
// last high nibble 0.
std::vector<uint8_t> pack_nibbles(std::span<const uint8_t> values) {
  std::vector<uint8_t> out((values.size() + 1) / 2, 0);
  for (size_t i = 0; i < values.size(); ++i) {
    uint8_t v = values[i] & 0x0F;
    out[i / 2] |= (i % 2 == 0) ? v : static_cast<uint8_t>(v << 4);
  }
  return out;
}

// Each byte as two values, low nibble first; sign-extended for the integer
// kinds, the raw code for the float kind.
std::vector<uint8_t> unpack_nibbles(std::span<const uint8_t> bytes, bool sign_extend) {
  std::vector<uint8_t> out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    uint8_t lo = b & 0x0F;
    uint8_t hi = b >> 4;
    out.push_back(sign_extend ? sign_extend_nibble(lo) : lo);
    out.push_back(sign_extend ? sign_extend_nibble(hi) : hi);
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The quantization info of a kind made from a `RawInt4`'s value range.
QuantizationInfo raw_int4_range_info(const ElementType& raw) {
  auto range = raw.value_range();
  if (!range) panic(range.error().message());
  return QuantizationInfo{{*range}, {}};
}

// The display of one element read from `bytes` (at least one element).
std::string first_element_text(const ElementType& et, std::span<const uint8_t> bytes) {
  auto read = [&]<class T>(std::type_identity<T>) {
    if (bytes.size() < sizeof(T))
      panic_index_out_of_bounds(bytes.size() / sizeof(T), 0);
    T v;
    std::memcpy(&v, bytes.data(), sizeof(T));
    return v;
  };
  auto f4_text = [](uint8_t code) {
    if (code > 15) panic_index_out_of_bounds(16, code);
    return float_display(F4_E2_VALUES[code]);
  };
  switch (et.kind()) {
    case ElementKind::RawInt64: return fmt::format("{}", read(std::type_identity<int64_t>{}));
    case ElementKind::RawInt32:
    case ElementKind::Int32: return fmt::format("{}", read(std::type_identity<int32_t>{}));
    case ElementKind::RawInt9:
    case ElementKind::RawInt16: return fmt::format("{}", read(std::type_identity<int16_t>{}));
    case ElementKind::RawInt5:
    case ElementKind::RawInt8:
    case ElementKind::Int8: return fmt::format("{}", read(std::type_identity<int8_t>{}));
    case ElementKind::RawInt4:
    case ElementKind::Int4:
    case ElementKind::Int4Decoded:
      return fmt::format("{}", static_cast<int8_t>(sign_extend_nibble(read(std::type_identity<uint8_t>{}) & 0x0F)));
    case ElementKind::DoubleInt4: {
      di4 d = di4::from_bits(read(std::type_identity<uint8_t>{}));
      return fmt::format("{}/{}", d.first().value, d.second().value);
    }
    case ElementKind::RawUint8:
    case ElementKind::Uint8: return fmt::format("{}", read(std::type_identity<uint8_t>{}));
    case ElementKind::Bool: return read(std::type_identity<uint8_t>{}) != 0 ? "true" : "false";
    case ElementKind::Float64: return float_display(read(std::type_identity<double>{}));
    case ElementKind::Float32: return float_display(read(std::type_identity<float>{}));
    case ElementKind::Float16: return float_display(f16::from_bits(read(std::type_identity<uint16_t>{})).to_f32());
    case ElementKind::Bfloat16:
      return float_display(bf16::from_bits(read(std::type_identity<uint16_t>{})).to_f32());
    case ElementKind::Float8e4m3: return float_display(f8_e4::from_bits(read(std::type_identity<uint8_t>{})).to_f32());
    case ElementKind::Float8e5m2: return float_display(f8_e5::from_bits(read(std::type_identity<uint8_t>{})).to_f32());
    case ElementKind::Float4e2m1: return f4_text(read(std::type_identity<uint8_t>{}) & 0x0F);
    case ElementKind::Float4e2m1Decoded: return f4_text(read(std::type_identity<uint8_t>{}));
    case ElementKind::Index: return fmt::format("{}", read(std::type_identity<uint64_t>{}));
  }
  panic_unreachable();
}

// The zero point and scale of a single quantization parameter of the kind.
std::pair<int32_t, double> parameter_zero_point_and_scale(const ElementType& et, const QuantizationParameter& p) {
  ElementType single = et;
  *single.quantization_info() = QuantizationInfo{{p}, {}};
  return single.zero_point_and_scale();
}

// Zero point and scale of the 32-bit computation type derived from one
// parameter.
std::pair<int32_t, double> computation_zero_point_and_scale(const QuantizationParameter& p) {
  double s = p.max == p.min ? 2.220446049250313e-16 : (p.max - p.min) / 4294967295.0;
  double z = -std::round(p.min / s) - 2147483648.0;
  if (std::isnan(z)) z = 0;
  z = std::clamp(z, -2147483648.0, 2147483647.0);
  return {static_cast<int32_t>(z), s};
}

std::vector<QuantizationParameter> element_parameters(const ElementType& et, std::span<const uint64_t> sizes) {
  const QuantizationInfo* info = et.quantization_info();
  uint64_t n = 1;
  for (uint64_t s : sizes) n *= s;
  if (info == nullptr) return {};
  if (info->axes.empty()) {
    if (info->quantization_parameters.size() != 1)
      KV_PANIC("per-tensor quantization({}) should have a single parameter", et);
    return std::vector<QuantizationParameter>(n, info->quantization_parameters[0]);
  }
  auto indices = et.quantization_parameter_indices(sizes);
  if (!indices) panic(indices.error().message());
  std::vector<QuantizationParameter> out;
  out.reserve(n);
  for (uint64_t i : indices->collect()) out.push_back(info->quantization_parameters.at(i));
  return out;
}

template <class T, class F>
DynArray<double> map_to_f64(const DynArrayView<T>& view, F&& f) {
  std::vector<double> out;
  out.reserve(view.len());
  view.for_each([&](const T& x) { out.push_back(f(x, out.size())); });
  return DynArray<double>::from_vec(view.shape(), std::move(out));
}

}  // namespace

// ---- Texts ----

std::string to_string(const TensorUid& uid) {
  const auto& p = std::get<TensorUid::PyTorch>(uid.value);
  return fmt::format("({}, {})", p.node, p.index);
}

std::string to_string(const TensorSource& source) {
  return std::visit(Overloaded{
                        [](const TensorSource::None&) { return std::string("none"); },
                        [](const TensorSource::Unknown&) { return std::string("unknown"); },
                        [](const TensorSource::Some& s) {
                          std::string out = "{";
                          size_t i = 0;
                          for (const TensorUid& uid : s.tensor_uids) {
                            if (i != 0) out += (i % 4 == 0) ? ",\n" : ", ";
                            out += to_string(uid);
                            ++i;
                          }
                          return out + "}";
                        },
                    },
                    source.value);
}

std::string to_string(const Tensor& t) {
  std::string out = fmt::format("{}\n{}\n", t.element_type, t.shape);
  if (t.buffer.size() == 0) {
    out += "no buffer\n";
  } else if (t.shape.volume() == 1) {
    out += fmt::format("buffer value {}\n", first_element_text(t.element_type, t.buffer.as_bytes()));
  } else {
    out += fmt::format("buffer {}B\n", t.buffer.size());
  }
  out += lower(enum_name(t.buffer_type));
  out += "\n";
  std::string_view name = t.name ? std::string_view(*t.name) : std::string_view();
  size_t start = 0;
  bool first = true;
  for (;;) {
    size_t slash = name.find('/', start);
    std::string_view piece = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    out += first ? fmt::format("name: {}\n", piece) : fmt::format("  /{}\n", piece);
    first = false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  out += fmt::format("source: {}\n", to_string(t.source));
  return out;
}

namespace tensor_detail {

Error invalid_type_reference(std::string_view type_name, const ElementType& element_type) {
  return Error(fmt::format("Invalid type reference of `{}` to tensor of type `{}`", type_name,
                           debug_string(element_type)));
}

Error type_identity_mismatch(std::string_view requested, std::string_view required) {
  return Error(fmt::format("TypeId::of::<A>() ({}) != TypeId::of::<{}>() ({})", requested, required,
                           required == "f4_e2" ? f4_e2::TYPE_NAME : i4::TYPE_NAME));
}

Result<void> set_sizes(TensorShape& shape, std::span<const uint64_t> sizes) {
  uint64_t ndim = shape.ndim();
  if (ndim != sizes.size())
    return err("invalid new sizes: self.ndim() ({}) != sizes.len() ({})", ndim, sizes.size());
  if (sizes.empty()) return {};
  switch (shape.kind()) {
    case TensorShapeKind::UnlabeledShape:
    case TensorShapeKind::BufferShape:
    case TensorShapeKind::TaggedShape:
    case TensorShapeKind::StridedShape:
    case TensorShapeKind::BufferStridedShape:
    case TensorShapeKind::SplitShape:
    case TensorShapeKind::DramShape:
    case TensorShapeKind::SplitDramShape:
      break;
    default:
      return err("invalid new sizes: the axis sizes of a {} cannot be set one by one", shape.kind_name());
  }
  for (size_t i = 0; i < sizes.size(); ++i) shape.index_mut(static_cast<uint8_t>(i)) = sizes[i];
  return {};
}

Result<ArrayStrides> broadcast_strides(std::span<const uint64_t> source_shape,
                                       std::span<const int64_t> source_strides,
                                       std::span<const uint64_t> target) {
  auto fail = [&] {
    return err("cannot broadcast an array of sizes [{}] to sizes [{}]", fmt::join(source_shape, ", "),
               fmt::join(target, ", "));
  };
  if (source_shape.size() > target.size()) return fail();
  ArrayStrides out(target.size(), 0);
  size_t lead = target.size() - source_shape.size();
  for (size_t i = 0; i < source_shape.size(); ++i) {
    uint64_t s = source_shape[i];
    uint64_t t = target[lead + i];
    if (s == t) {
      out[lead + i] = source_strides[i];
    } else if (s == 1) {
      out[lead + i] = 0;
    } else {
      return fail();
    }
  }
  return out;
}

Result<ShapeWithStride> padded_layout(const Tensor& tensor) {
  if (is_dynamic(tensor.shape.kind()))
    return err("{} has no padded layout without concrete sizes", tensor.shape.kind_name());
  StridedLayout l = KV_TRY(tensor.shape.to_aligned_strided_shape());
  return ShapeWithStride{std::move(l.sizes), {}};
}

}  // namespace tensor_detail

// ---- Construction ----

uint64_t size_in_bytes_of(const TensorShape& shape, const ElementType& element_type) {
  uint64_t n = shape.volume();
  switch (element_type.kind()) {
    case ElementKind::Float4e2m1:
    case ElementKind::RawInt4:
    case ElementKind::RawInt5:
    case ElementKind::Int4: return n - n / 2;
    case ElementKind::RawInt9: return n;
    default: return n * element_type.size_in_bytes();
  }
}

Tensor::Tensor(TensorShape shape_, ElementType element_type_)
    : shape(std::move(shape_)), element_type(std::move(element_type_)) {}

Tensor::Tensor(std::vector<uint64_t> sizes, ElementType element_type_)
    : Tensor(TensorShape(korvane::UnlabeledShape{std::move(sizes)}), std::move(element_type_)) {}

Tensor::Tensor(std::vector<AxisTagSize> axes, ElementType element_type_)
    : Tensor(TensorShape(korvane::TaggedShape(std::move(axes))), std::move(element_type_)) {}

Tensor Tensor::from_shape_kind(korvane::BufferShape shape, ElementType element_type) {
  return Tensor(TensorShape(std::move(shape)), std::move(element_type));
}

Tensor Tensor::empty_like(const Tensor& other) {
  Tensor t(other.shape, other.element_type);
  t.name = other.name;
  t.source = other.source;
  t.buffer_type = other.buffer_type;
  return t;
}

Result<Tensor> Tensor::from_buffer(TensorShape shape, ElementType element_type, Buffer buffer) {
  Tensor t(std::move(shape), std::move(element_type));
  t.buffer = std::move(buffer);
  if (auto ok = t.check_quantization(); !ok) return std::unexpected(std::move(ok.error()).wrap(to_string(t)));
  return t;
}

Result<Tensor> Tensor::from_buffer(std::vector<uint64_t> sizes, ElementType element_type, Buffer buffer) {
  return from_buffer(TensorShape(korvane::UnlabeledShape{std::move(sizes)}), std::move(element_type),
                     std::move(buffer));
}

Result<Tensor> Tensor::from_buffer(std::vector<AxisTagSize> axes, ElementType element_type, Buffer buffer) {
  return from_buffer(TensorShape(korvane::TaggedShape(std::move(axes))), std::move(element_type), std::move(buffer));
}

// ---- Data ----

Result<void> check_quantization(const ElementType& element_type) {
  const QuantizationInfo* info = element_type.quantization_info();
  if (info == nullptr || !info->axes.empty() || info->quantization_parameters.size() == 1) return {};
  std::string text;
  try {
    text = fmt::format("{}", element_type);
  } catch (const Panic&) {
    // Without a parameter the display has no scale to show.
    text = debug_string(element_type);
  }
  return err("per-tensor quantization({}) should have a single parameter", text);
}

Result<void> Tensor::check_buffer_type() const {
  switch (buffer_type) {
    case BufferType::Host:
    case BufferType::Dram:
    case BufferType::Spm: return {};
    default: break;
  }
  bool buffer_like = false;
  switch (shape.kind()) {
    case TensorShapeKind::BufferShape:
    case TensorShapeKind::BufferStridedShape:
    case TensorShapeKind::SplitShape:
    case TensorShapeKind::SpmShape: buffer_like = true; break;
    case TensorShapeKind::MultiShape:
      buffer_like = has_partitioning_and_in_slice(std::get<TensorShape::MultiShape>(shape.value).inner);
      break;
    case TensorShapeKind::DramShape: panic("not yet implemented");
    default: break;
  }
  if (buffer_like) return {};
  return err("Shape {} does not match buffer type {}", shape.kind_name(), lower(enum_name(buffer_type)));
}

Result<void> Tensor::set_buffer(Buffer new_buffer) {
  buffer.reset();
  if (element_type.kind() == ElementKind::Bool) new_buffer = std::move(new_buffer).normalize_bool();
  buffer = std::move(new_buffer);
  return check_quantization();
}

Result<void> Tensor::set_buffer(std::vector<uint8_t> bytes) { return set_buffer(Buffer::from_vec(std::move(bytes))); }

Result<Tensor> Tensor::with_buffer(Buffer new_buffer) && {
  KV_TRY(set_buffer(std::move(new_buffer)));
  return std::move(*this);
}

Result<Tensor> Tensor::with_bytes(std::vector<uint8_t> bytes) && {
  KV_TRY(set_buffer(std::move(bytes)));
  return std::move(*this);
}

// ---- Sizes and fresh buffers ----

uint64_t Tensor::size_in_bytes_per_chip() const {
  uint32_t chips = config::global_config().num_chips();
  return div_or_panic(size_in_bytes(), uint64_t{chips});
}

uint64_t calculation_size_in_bytes_of(const TensorShape& shape, const ElementType& element_type) {
  uint64_t n = shape.volume();
  switch (element_type.kind()) {
    case ElementKind::Float4e2m1:
    case ElementKind::RawInt4:
    case ElementKind::Int4: return n - n / 2;
    case ElementKind::RawInt5: return n;
    case ElementKind::RawInt9: return 2 * n;
    default: return n * element_type.size_in_bytes();
  }
}

void Tensor::allocate_buffer() {
  uint64_t n = calculation_size_in_bytes();
  buffer.reset();
  // A `Bool` buffer must hold only 0 and 1; zeroing is its normalisation.
  buffer = element_type.kind() == ElementKind::Bool ? Buffer::new_zeroed(n) : Buffer::allocate(n);
}

void Tensor::fill_zeros() {
  uint64_t n = shape.volume();
  uint64_t bytes = 0;
  switch (element_type.kind()) {
    case ElementKind::Float8e4m3:
    case ElementKind::Float8e5m2:
    case ElementKind::RawInt5:
    case ElementKind::RawInt9: panic("not yet implemented");
    case ElementKind::Float4e2m1:
    case ElementKind::RawInt4:
    case ElementKind::Int4: bytes = n - n / 2; break;
    case ElementKind::DoubleInt4: bytes = n; break;
    default: bytes = n * element_type.size_in_bytes(); break;
  }
  buffer.reset();
  buffer = Buffer::new_zeroed(bytes);
}

void Tensor::fill_zero_point() {
  uint64_t n = shape.volume();
  auto fill_bytes = [&](uint8_t byte, uint64_t count) {
    Buffer b = Buffer::allocate(count);
    if (count != 0) std::memset(b.as_bytes_mut().data(), byte, count);
    return b;
  };
  Buffer out;
  switch (element_type.kind()) {
    case ElementKind::Float32: out = Buffer::new_zeroed(4 * n); break;
    case ElementKind::Bfloat16:
    case ElementKind::Float16: out = Buffer::new_zeroed(2 * n); break;
    case ElementKind::Float64: out = Buffer::new_zeroed(8 * n); break;
    case ElementKind::Bool: out = Buffer::new_zeroed(n); break;
    case ElementKind::RawInt8:
    case ElementKind::Int8:
    case ElementKind::Uint8: out = fill_bytes(static_cast<uint8_t>(element_type.zero_point()), n); break;
    case ElementKind::RawInt32:
    case ElementKind::Int32: out = Buffer::from_vec(std::vector<int32_t>(n, element_type.zero_point())); break;
    case ElementKind::RawInt64:
      out = Buffer::from_vec(std::vector<int64_t>(n, static_cast<int64_t>(element_type.zero_point())));
      break;
    case ElementKind::Int4Decoded:
      out = fill_bytes(sign_extend_nibble(static_cast<uint8_t>(element_type.zero_point()) & 0x0F), n);
      break;
    case ElementKind::RawInt4:
    case ElementKind::Int4:
    case ElementKind::DoubleInt4: {
      uint64_t count = element_type.kind() == ElementKind::DoubleInt4 ? 2 * n : n;
      std::vector<uint8_t> values(count, static_cast<uint8_t>(element_type.zero_point()) & 0x0F);
      out = Buffer::from_vec(pack_nibbles(values));
      break;
    }
    case ElementKind::Float8e4m3:
    case ElementKind::Float8e5m2: panic("not yet implemented");
    default: panic_unreachable();
  }
  buffer.reset();
  buffer = std::move(out);
}

Result<void> Tensor::validate() const {
  const bool has_data = buffer.size() != 0;
  // Dynamic sizes have no byte count to compare with; a multi-shape
  // descriptor may hold symbolic projections that are only sized later.
  if (is_dynamic(shape.kind())) return {};
  if (!has_data && shape.kind() == TensorShapeKind::MultiShape) return {};
  uint64_t needed = 0;
  try {
    needed = calculation_size_in_bytes();
  } catch (const Panic& p) {
    // The size arithmetic stops on overflow; a stored shape that gets there
    // is refused here with the reason instead of stopping a later use.
    return err("the size in bytes of a tensor of shape {} cannot be computed: {}", shape, p.what());
  }
  if (!has_data) return {};
  if (buffer.size() < needed)
    return err("the buffer holds {} bytes, but a tensor of shape {} and element type {} needs {}", buffer.size(),
               shape, debug_string(element_type), needed);
  if (const QuantizationInfo* info = element_type.quantization_info()) {
    KV_TRY(check_quantization());
    if (!info->axes.empty()) {
      const TensorViewLayout layout = KV_TRY(view_layout());
      KV_TRY(element_type.quantization_parameter_indices(layout.layout.shape));
    }
  }
  return {};
}

Result<TensorViewLayout> Tensor::view_layout() const {
  if (is_dynamic(shape.kind())) return err("{} has no layout without concrete sizes", shape.kind_name());
  StridedLayout l = shape.to_strided_shape();
  TensorViewLayout out{ShapeWithStride{std::move(l.sizes), {}}, l.offset};
  if (!l.strides.empty()) {
    out.layout.stride.reserve(l.strides.size());
    for (int64_t s : l.strides) {
      if (s < 0) return err("Negative strides are not supported.");
      out.layout.stride.push_back(static_cast<uint64_t>(s));
    }
  }
  return out;
}

// ---- 4-bit encodings ----

Result<Tensor> Tensor::try_into_decoded() && {
  ElementType decoded;
  bool is_float = false;
  switch (element_type.kind()) {
    case ElementKind::Float4e2m1:
      decoded = ElementType::Float4e2m1Decoded{};
      is_float = true;
      break;
    case ElementKind::RawInt4: decoded = ElementType::Int4Decoded{raw_int4_range_info(element_type)}; break;
    case ElementKind::Int4:
      decoded = ElementType::Int4Decoded{std::move(std::get<ElementType::Int4>(element_type.value).quantization_info)};
      break;
    default: return std::move(*this);
  }
  element_type = std::move(decoded);
  if (buffer.size() != 0) {
    std::vector<uint8_t> bytes = unpack_nibbles(buffer.as_bytes(), !is_float);
    KV_TRY(set_buffer(std::move(bytes)));
  } else {
    KV_TRY(check_quantization());
  }
  return std::move(*this);
}

Tensor Tensor::into_decoded() && {
  auto r = std::move(*this).try_into_decoded();
  if (!r) panic(r.error().message());
  return std::move(*r);
}

Tensor Tensor::into_encoded() && {
  switch (element_type.kind()) {
    case ElementKind::Float4e2m1Decoded: element_type = ElementType::Float4e2m1{}; break;
    case ElementKind::Int4Decoded:
      element_type = ElementType::Int4{std::move(std::get<ElementType::Int4Decoded>(element_type.value).quantization_info)};
      break;
    default: return std::move(*this);
  }
  Result<void> ok;
  if (buffer.size() != 0) {
    std::vector<uint8_t> packed = pack_nibbles(buffer.as_bytes());
    ok = set_buffer(std::move(packed));
  } else {
    ok = check_quantization();
  }
  if (!ok) panic(ok.error().message());
  return std::move(*this);
}

Tensor Tensor::into_double_int4() && {
  switch (element_type.kind()) {
    case ElementKind::RawInt4: element_type = ElementType::DoubleInt4{raw_int4_range_info(element_type)}; break;
    case ElementKind::Int4:
      element_type = ElementType::DoubleInt4{std::move(std::get<ElementType::Int4>(element_type.value).quantization_info)};
      break;
    default: return std::move(*this);
  }
  auto* bs = std::get_if<TensorShape::BufferShape>(&shape.value);
  if (bs == nullptr) panic("not implemented");
  korvane::BufferShape& inner = bs->inner;
  if (inner.tail_shape_alignment % 2 != 0)
    KV_PANIC("tail_shape_alignment {} should be multiple of scale factor {}", inner.tail_shape_alignment, 2);
  if (!inner.tail_shape.empty()) inner.tail_shape.back().size = (inner.tail_shape.back().size + 1) / 2;
  inner.tail_shape_alignment /= 2;
  if (auto ok = check_quantization(); !ok) panic(ok.error().message());
  return std::move(*this);
}

Tensor Tensor::double_int4_into_decoded() && {
  if (element_type.kind() != ElementKind::DoubleInt4) return std::move(*this);
  element_type =
      ElementType::Int4Decoded{std::move(std::get<ElementType::DoubleInt4>(element_type.value).quantization_info)};
  auto* bs = std::get_if<TensorShape::BufferShape>(&shape.value);
  if (bs == nullptr) panic("not implemented");
  korvane::BufferShape& inner = bs->inner;
  if (inner.tail_shape.empty()) {
    inner.tail_shape.push_back(AxisTagSize{AxisTag::label_stride(AxisTagLabel::from_static("last"), 1), 2});
  } else {
    inner.tail_shape.back().size *= 2;
  }
  inner.tail_shape_alignment *= 2;
  if (buffer.size() != 0) {
    std::vector<uint8_t> bytes = unpack_nibbles(buffer.as_bytes(), true);
    buffer.reset();
    buffer = Buffer::from_vec(std::move(bytes));
  }
  if (auto ok = check_quantization(); !ok) panic(ok.error().message());
  return std::move(*this);
}

// ---- Float and quantized conversions ----

std::vector<std::pair<int32_t, double>> element_quantization(const ElementType& element_type,
                                                             std::span<const uint64_t> sizes) {
  std::vector<QuantizationParameter> params = element_parameters(element_type, sizes);
  std::vector<std::pair<int32_t, double>> out;
  out.reserve(params.size());
  // Parameters repeat over whole axes; convert each distinct one once.
  std::map<std::pair<double, double>, std::pair<int32_t, double>> seen;
  for (const QuantizationParameter& p : params) {
    auto key = std::make_pair(p.min, p.max);
    auto it = seen.find(key);
    if (it == seen.end()) it = seen.emplace(key, parameter_zero_point_and_scale(element_type, p)).first;
    out.push_back(it->second);
  }
  return out;
}

Result<DynArray<double>> Tensor::to_f64_array() const {
  auto plain = [&]<class T, class F>(std::type_identity<T>, F&& f) -> Result<DynArray<double>> {
    DynArrayView<T> v = KV_TRY(view<T>());
    return map_to_f64(v, [&](const T& x, size_t) { return f(x); });
  };
  auto quantized = [&]<class T>(std::type_identity<T>) -> Result<DynArray<double>> {
    DynArrayView<T> v = KV_TRY(view<T>());
    auto zs = element_quantization(element_type, v.shape());
    return map_to_f64(v, [&](const T& q, size_t i) { return dequantize_value(q, zs[i].first, zs[i].second); });
  };
  switch (element_type.kind()) {
    case ElementKind::Float32: return plain(std::type_identity<float>{}, [](float x) { return double(x); });
    case ElementKind::Bfloat16: return plain(std::type_identity<bf16>{}, [](bf16 x) { return x.to_f64(); });
    case ElementKind::Float16: return plain(std::type_identity<f16>{}, [](f16 x) { return x.to_f64(); });
    case ElementKind::Float8e4m3: return plain(std::type_identity<f8_e4>{}, [](f8_e4 x) { return x.to_f64(); });
    case ElementKind::Float8e5m2: return plain(std::type_identity<f8_e5>{}, [](f8_e5 x) { return x.to_f64(); });
    case ElementKind::Float64: return plain(std::type_identity<double>{}, [](double x) { return x; });
    case ElementKind::Bool: return plain(std::type_identity<bool>{}, [](bool x) { return x ? 1.0 : 0.0; });
    case ElementKind::RawInt32: return plain(std::type_identity<int32_t>{}, [](int32_t x) { return double(x); });
    case ElementKind::RawInt64:
      return plain(std::type_identity<int64_t>{}, [](int64_t x) { return static_cast<double>(x); });
    case ElementKind::Uint8: return quantized(std::type_identity<uint8_t>{});
    case ElementKind::Int8: return quantized(std::type_identity<int8_t>{});
    case ElementKind::Int32: return quantized(std::type_identity<int32_t>{});
    case ElementKind::Int4Decoded: return quantized(std::type_identity<i4>{});
    case ElementKind::Int4:
    case ElementKind::DoubleInt4: panic("not implemented");
    default: panic_unreachable();
  }
}

Result<void> Tensor::assign_f64_array(const DynArray<double>& array) {
  auto convert = [&]<class T, class F>(std::type_identity<T>, F&& f) -> Result<void> {
    std::vector<T> values;
    values.reserve(array.len());
    array.view().for_each([&](const double& x) { values.push_back(f(x, values.size())); });
    return set_array(DynArray<T>::from_vec(array.shape(), std::move(values)));
  };
  auto quantized = [&]<class T>(std::type_identity<T>, const ElementType& et) -> Result<void> {
    auto zs = element_quantization(et, array.shape());
    return convert(std::type_identity<T>{},
                   [&](double x, size_t i) { return quantize_value<T>(x, zs[i].first, zs[i].second); });
  };
  switch (element_type.kind()) {
    case ElementKind::Float32:
      return convert(std::type_identity<float>{}, [](double x, size_t) { return static_cast<float>(x); });
    case ElementKind::Bfloat16:
      return convert(std::type_identity<bf16>{}, [](double x, size_t) { return bf16::from_bits(round_f64_to_bf16(x)); });
    case ElementKind::Float16:
      return convert(std::type_identity<f16>{}, [](double x, size_t) { return f16::from_f64(x); });
    case ElementKind::Float64: return convert(std::type_identity<double>{}, [](double x, size_t) { return x; });
    case ElementKind::Float8e4m3:
      return convert(std::type_identity<f8_e4>{}, [](double x, size_t) { return f8_e4::from_f64(x); });
    case ElementKind::Float8e5m2:
      return convert(std::type_identity<f8_e5>{}, [](double x, size_t) { return f8_e5::from_f64(x); });
    case ElementKind::Bool: return convert(std::type_identity<bool>{}, [](double x, size_t) { return x != 0.0; });
    case ElementKind::Uint8: return quantized(std::type_identity<uint8_t>{}, element_type);
    case ElementKind::Int8: return quantized(std::type_identity<int8_t>{}, element_type);
    case ElementKind::Int32: return quantized(std::type_identity<int32_t>{}, element_type);
    case ElementKind::Int4Decoded: return quantized(std::type_identity<i4>{}, element_type);
    case ElementKind::Int4: {
      // Quantized into a decoded copy, packed, and installed.
      TensorShape new_shape = shape;
      KV_TRY(tensor_detail::set_sizes(new_shape, array.shape()));
      shape = std::move(new_shape);
      buffer.reset();
      Tensor decoded = KV_TRY(Tensor(*this).try_into_decoded());
      KV_TRY(decoded.assign_f64_array(array));
      Tensor encoded = std::move(decoded).into_encoded();
      return set_buffer(std::move(encoded).into_buffer());
    }
    case ElementKind::DoubleInt4: panic("not implemented");
    default: panic_unreachable();
  }
}

Result<DynArray<int32_t>> Tensor::to_computation_i32_array() const {
  auto requantize = [&]<class T>(std::type_identity<T>) -> Result<DynArray<int32_t>> {
    DynArrayView<T> v = KV_TRY(view<T>());
    std::vector<QuantizationParameter> params = element_parameters(element_type, v.shape());
    auto zs = element_quantization(element_type, v.shape());
    std::vector<int32_t> out;
    out.reserve(v.len());
    v.for_each([&](const T& q) {
      size_t i = out.size();
      double x = dequantize_value(q, zs[i].first, zs[i].second);
      auto [z32, s32] = computation_zero_point_and_scale(params[i]);
      out.push_back(quantize_to_i32(x, z32, s32));
    });
    return DynArray<int32_t>::from_vec(v.shape(), std::move(out));
  };
  switch (element_type.kind()) {
    case ElementKind::Bool: {
      DynArrayView<bool> v = KV_TRY(view<bool>());
      std::vector<int32_t> out;
      out.reserve(v.len());
      v.for_each([&](const bool& b) { out.push_back(b ? 1 : 0); });
      return DynArray<int32_t>::from_vec(v.shape(), std::move(out));
    }
    case ElementKind::Uint8: return requantize(std::type_identity<uint8_t>{});
    case ElementKind::Int8: return requantize(std::type_identity<int8_t>{});
    case ElementKind::Int32: return requantize(std::type_identity<int32_t>{});
    case ElementKind::Int4Decoded: return requantize(std::type_identity<i4>{});
    case ElementKind::Int4: {
      Tensor decoded = Tensor(*this).into_decoded();
      if (decoded.element_type.kind() != ElementKind::Int4Decoded)
        return std::unexpected(tensor_detail::invalid_type_reference(i4::TYPE_NAME, decoded.element_type));
      return decoded.to_computation_i32_array();
    }
    case ElementKind::DoubleInt4: panic("not implemented");
    default: panic_unreachable();
  }
}

Result<std::vector<int16_t>> subtract_zero_point_i8(std::span<const int8_t> values, int32_t zero_point) {
  if (zero_point < -128 || zero_point > 127) return err("zero point {} does not fit in i8", zero_point);
  std::vector<int16_t> out;
  out.reserve(values.size());
  for (int8_t x : values) out.push_back(static_cast<int16_t>(x - zero_point));
  return out;
}

Result<DynArray<int16_t>> subtract_zero_point_i8(const DynArrayView<int8_t>& values, int32_t zero_point) {
  std::vector<int8_t> flat = values.to_vec();
  std::vector<int16_t> out = KV_TRY(subtract_zero_point_i8(std::span<const int8_t>(flat), zero_point));
  return DynArray<int16_t>::from_vec(values.shape(), std::move(out));
}

Result<void> Tensor::cast_raw(ElementType new_type) {
  ElementKind from = element_type.kind();
  ElementKind to = new_type.kind();
  if (from == ElementKind::Bool && to == ElementKind::RawInt32) {
    DynArrayView<bool> v = KV_TRY(view<bool>());
    std::vector<int32_t> values;
    values.reserve(v.len());
    v.for_each([&](const bool& b) { values.push_back(b ? 1 : 0); });
    DynArray<int32_t> a = DynArray<int32_t>::from_vec(v.shape(), std::move(values));
    element_type = std::move(new_type);
    return set_array(a);
  }
  if (from == ElementKind::Int8 && to == ElementKind::RawInt9) {
    std::vector<int32_t> zero_points = element_type.zero_points();
    if (zero_points.empty()) panic_index_out_of_bounds(0, 0);
    for (int32_t z : zero_points)
      if (z != zero_points[0]) return err("multi-zeropoints not supported");
    DynArrayView<int8_t> v = KV_TRY(view<int8_t>());
    DynArray<int16_t> shifted = KV_TRY(subtract_zero_point_i8(v, zero_points[0]));
    std::vector<i9> values;
    values.reserve(shifted.len());
    shifted.view().for_each([&](const int16_t& x) { values.push_back(i9::make(x)); });
    DynArray<i9> a = DynArray<i9>::from_vec(shifted.shape(), std::move(values));
    element_type = std::move(new_type);
    return set_array(a);
  }
  return err("not supported yet ({}, {})", element_type, new_type);
}

}  // namespace korvane

fmt::format_context::iterator fmt::formatter<korvane::Tensor>::format(const korvane::Tensor& t,
                                                                       fmt::format_context& ctx) const {
  return fmt::formatter<std::string_view>::format(korvane::to_string(t), ctx);
}

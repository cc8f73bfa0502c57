// The one serialisation framework. A type declares its shape once, after its
// definition and in its own namespace:
//
//   struct Range { uint64_t start; uint64_t end; };
//   KV_RECORD(Range, start, end);                 // named fields
//   struct TensorIndex { uint64_t value; };
//   KV_NEWTYPE(TensorIndex, value);               // written as the bare value
//   struct Pair2 { uint32_t a; bool b; };
//   KV_TUPLE(Pair2, a, b);                        // written as [a, b]
//   struct Marker {};
//   KV_UNIT(Marker);                              // written as null
//   struct Shape {                                // an enumeration with data
//     struct Scalar {};                           // unit variant (empty struct)
//     struct Dims { std::vector<uint64_t> dims; };// struct variant (a KV_RECORD)
//     std::variant<Scalar, Dims, uint64_t> value; // uint64_t: newtype variant
//   };
//   KV_RECORD(Shape::Dims, dims);
//   KV_VARIANT(Shape, value, Scalar, Dims, Flat); // variant names in order
//
// Per-type options (defaults for missing keys, the CBOR expectation style,
// the positional form, refusing unknown keys):
//
//   KV_RECORD_OPTIONS(Range, .defaults = "end");
//
// Generic code then gives the type every form (cbor.h, json.h, yaml.h,
// compact.h). A type with a form of its own defines, in its namespace,
// `void kv_write(korvane::Writer&, const T&)` and/or
// `bool kv_read(korvane::Reader&, T&)`; it may look at `form()` and hand the
// other forms back to `write_generic` / `read_generic`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "serde/enum.h"

namespace korvane {

// A non-owning reference to a callable, for the callbacks of the readers.
template <class Sig>
class FunctionRef;

template <class R, class... A>
class FunctionRef<R(A...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, A...>)
  FunctionRef(F&& f)  // NOLINT: implicit by design
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, A... a) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...);
        }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

// ---------------------------------------------------------------------------
// Descriptions of shapes

enum class Form : uint8_t { Cbor, Json, Yaml, Compact };

enum class IntType : uint8_t { U8, U16, U32, U64, I8, I16, I32, I64 };

// "u8" ... "i64".
std::string_view int_type_name(IntType t);

// How the CBOR reader words a record or enumeration it did not find:
// `Kind` gives "expected map" / "expected enum"; `TypeName` gives
// "expected struct NAME" / "expected enum NAME" / "expected tuple struct NAME".
enum class CborExpect : uint8_t { Kind, TypeName };

// The range of integers the CBOR reader accepts before a field's own range
// applies: 64 bits (larger values are "integer too large") or 128 bits
// (values beyond the field are "invalid value: integer `V`, expected T").
enum class IntRange : uint8_t { Bits64, Bits128 };

struct RecordOptions {
  // The serialised name, where it differs from the C++ name.
  std::string_view name = {};
  // Fields that keep their initial value when their key is missing,
  // comma-separated; "*" names every field.
  std::string_view defaults = {};
  // False: the defaults apply to CBOR and YAML only, and JSON still reports
  // a missing key.
  bool defaults_in_json = true;
  CborExpect cbor_expect = CborExpect::Kind;
  IntRange cbor_int_range = IntRange::Bits64;
  // CBOR and JSON also accept the fields as an array in declaration order
  // (YAML always does).
  bool positional = false;
  // A key that names no field is an error instead of being skipped.
  bool deny_unknown_fields = false;
};

struct EnumOptions {
  std::string_view name = {};
  CborExpect cbor_expect = CborExpect::Kind;
};

struct FieldDesc {
  std::string_view name;
  bool optional = false;
  bool has_default = false;
};

struct RecordDesc {
  std::string name;
  std::vector<FieldDesc> fields;
  RecordOptions options;
  // Field index by name, or -1.
  int find(std::string_view key) const;
};

enum class VariantKind : uint8_t { Unit, Newtype, Tuple, Struct };

struct EnumDesc;

struct VariantDesc {
  std::string_view name;
  uint32_t index = 0;
  VariantKind kind = VariantKind::Unit;
  size_t arity = 0;                   // tuple variants
  const RecordDesc* record = nullptr;  // struct variants
  const EnumDesc* owner = nullptr;
};

struct EnumDesc {
  std::string name;
  std::vector<VariantDesc> variants;
  EnumOptions options;
  int find(std::string_view name) const;
};

enum class TupleKind : uint8_t { Tuple, Array, TupleStruct, TupleVariant };

struct TupleDesc {
  TupleKind kind;
  size_t size;
  std::string_view name;                 // tuple structs
  const VariantDesc* variant = nullptr;  // tuple variants
  CborExpect cbor_expect = CborExpect::Kind;
};

// A record declared as raw bytes: a CBOR byte string, a YAML and JSON list of
// byte values, a length-prefixed byte run in the compact form.
struct ByteBuffer {
  std::vector<uint8_t> bytes;
  friend bool operator==(const ByteBuffer&, const ByteBuffer&) = default;
};

// ---------------------------------------------------------------------------
// The form-independent writer and reader

class Writer {
 public:
  virtual ~Writer() = default;
  virtual Form form() const = 0;
  virtual void write_bool(bool v) = 0;
  virtual void write_uint(uint64_t v, IntType t) = 0;
  virtual void write_int(int64_t v, IntType t) = 0;
  virtual void write_u128(unsigned __int128 v) = 0;
  virtual void write_i128(__int128 v) = 0;
  virtual void write_f32(float v) = 0;
  virtual void write_f64(double v) = 0;
  virtual void write_string(std::string_view v) = 0;
  virtual void write_bytes(std::span<const uint8_t> v) = 0;
  virtual void write_unit() = 0;
  virtual void write_none() = 0;
  // Before the value of a present optional.
  virtual void begin_some() = 0;
  virtual void begin_seq(size_t n) = 0;
  virtual void end_seq() = 0;
  virtual void begin_tuple(size_t n) = 0;
  virtual void end_tuple() = 0;
  virtual void begin_map(size_t n) = 0;
  virtual void map_key() = 0;    // before each key
  virtual void map_value() = 0;  // before each value
  virtual void end_map() = 0;
  virtual void begin_record(const RecordDesc& d) = 0;
  virtual void record_field(size_t i) = 0;  // before each field's value
  virtual void end_record() = 0;
  // A unit variant is complete after begin_variant; the payload of the others
  // is written between begin_variant and end_variant.
  virtual void begin_variant(const VariantDesc& v) = 0;
  virtual void end_variant() = 0;
  // One level of nesting that the form's containers need not show: a shared
  // pointer, or a level of a recursive type that writes itself (see
  // `WriteNesting`). Forms that bound nesting by their containers ignore it.
  virtual void enter_nesting() {}
  virtual void leave_nesting() {}
};

// What a writer throws for a value that its form cannot hold (nesting beyond
// what the form's reader accepts, a float without a form). A `Panic`, so
// that the plain entry points (`to_json`, ...) stop with its text; the
// `try_` entry points return it as an error instead.
class WriteRefused : public Panic {
 public:
  using Panic::Panic;
};

// Every read operation consumes one value and returns false on failure; the
// reader keeps the error, and the public entry points return it.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Form form() const = 0;
  virtual bool read_bool(bool& out) = 0;
  virtual bool read_uint(uint64_t& out, IntType t) = 0;
  virtual bool read_int(int64_t& out, IntType t) = 0;
  virtual bool read_u128(unsigned __int128& out) = 0;
  virtual bool read_i128(__int128& out) = 0;
  virtual bool read_f32(float& out) = 0;
  virtual bool read_f64(double& out) = 0;
  virtual bool read_string(std::string& out) = 0;
  virtual bool read_bytes(std::vector<uint8_t>& out) = 0;
  // A byte buffer whose stored form may also be an array of byte values
  // (owned byte lists of some records); forms without that choice read it
  // as a byte buffer.
  virtual bool read_byte_list(std::vector<uint8_t>& out) { return read_bytes(out); }
  virtual bool read_unit() = 0;
  // On success with `present`, the caller reads the inner value from this
  // same reader.
  virtual bool read_option(bool& present) = 0;
  // `reserve` gets the announced element count.
  virtual bool read_seq(FunctionRef<void(size_t)> reserve, FunctionRef<bool(Reader&)> element) = 0;
  virtual bool read_tuple(const TupleDesc& d, FunctionRef<bool(Reader&, size_t)> element) = 0;
  // `key` may be offered several readings of one key (JSON key texts); the
  // last successful one counts. `value` stores the entry.
  virtual bool read_map(FunctionRef<bool(Reader&)> key, FunctionRef<bool(Reader&)> value) = 0;
  // `absent(i)` is called for an optional field without a default that the
  // input leaves out, where the form allows that.
  virtual bool read_record(const RecordDesc& d, const VariantDesc* variant,
                           FunctionRef<bool(Reader&, size_t)> field, FunctionRef<void(size_t)> absent) = 0;
  // `payload(r, v)` selects variant v and reads its payload (nothing for a
  // unit variant).
  virtual bool read_enum(const EnumDesc& d, FunctionRef<bool(Reader&, size_t)> payload) = 0;
  // A failure of a type's own reader, with its message. Returns false.
  virtual bool fail(std::string message) = 0;
  // The reading side of `Writer::enter_nesting`: false, with the form's
  // "recursion limit exceeded" kept as the error, when the form's nesting
  // limit is spent. Pair a success with `leave_nesting`, or use `ReadNesting`.
  virtual bool enter_nesting() { return true; }
  virtual void leave_nesting() {}
};

// One level of a recursive type, for a type with its own reader and writer
// whose recursion does not pass through an enumeration, sequence or map (the
// compact form counts those itself). Both sides enter, so that the writer
// refuses exactly what the reader would:
//
//   bool kv_read(Reader& r, Tree& t) {
//     const ReadNesting level(r);
//     if (!level) return false;  // the reader holds the error
//     ...
//   }
//   void kv_write(Writer& w, const Tree& t) {
//     const WriteNesting level(w);
//     ...
//   }
class ReadNesting {
 public:
  explicit ReadNesting(Reader& r) : r_(r), entered_(r.enter_nesting()) {}
  ~ReadNesting() {
    if (entered_) r_.leave_nesting();
  }
  ReadNesting(const ReadNesting&) = delete;
  ReadNesting& operator=(const ReadNesting&) = delete;
  explicit operator bool() const { return entered_; }

 private:
  Reader& r_;
  bool entered_;
};

class WriteNesting {
 public:
  explicit WriteNesting(Writer& w) : w_(w) { w_.enter_nesting(); }
  ~WriteNesting() { w_.leave_nesting(); }
  WriteNesting(const WriteNesting&) = delete;
  WriteNesting& operator=(const WriteNesting&) = delete;

 private:
  Writer& w_;
};

// ---------------------------------------------------------------------------
// Declaration macros

namespace serde_detail {

struct RecordShape {};
struct NewtypeShape {};
struct TupleShape {};
struct UnitShape {};
struct VariantShape {};

// The last component of a possibly qualified name.
constexpr std::string_view unqualified(std::string_view name) {
  const size_t p = name.rfind("::");
  std::string_view s = p == std::string_view::npos ? name : name.substr(p + 2);
  while (!s.empty() && (s.front() == ' ')) s.remove_prefix(1);
  return s;
}

template <class T>
constexpr std::string_view pretty_type_name() {
  std::string_view p = __PRETTY_FUNCTION__;
  const size_t b = p.find("T = ");
  if (b == std::string_view::npos) return "?";
  p.remove_prefix(b + 4);
  const size_t e = p.find_first_of(";]");
  return unqualified(p.substr(0, e));
}

}  // namespace serde_detail

#define KV_SERDE_PARENS ()
#define KV_SERDE_EXPAND(...) KV_SERDE_EXPAND3(KV_SERDE_EXPAND3(KV_SERDE_EXPAND3(KV_SERDE_EXPAND3(__VA_ARGS__))))
#define KV_SERDE_EXPAND3(...) KV_SERDE_EXPAND2(KV_SERDE_EXPAND2(KV_SERDE_EXPAND2(KV_SERDE_EXPAND2(__VA_ARGS__))))
#define KV_SERDE_EXPAND2(...) KV_SERDE_EXPAND1(KV_SERDE_EXPAND1(KV_SERDE_EXPAND1(KV_SERDE_EXPAND1(__VA_ARGS__))))
#define KV_SERDE_EXPAND1(...) __VA_ARGS__
#define KV_SERDE_FOR_EACH(macro, arg, ...) \
  __VA_OPT__(KV_SERDE_EXPAND(KV_SERDE_FOR_EACH_HELPER(macro, arg, __VA_ARGS__)))
#define KV_SERDE_FOR_EACH_HELPER(macro, arg, a1, ...) \
  macro(arg, a1) __VA_OPT__(KV_SERDE_FOR_EACH_AGAIN KV_SERDE_PARENS(macro, arg, __VA_ARGS__))
#define KV_SERDE_FOR_EACH_AGAIN() KV_SERDE_FOR_EACH_HELPER
#define KV_SERDE_MEMBER(Type, field) &Type::field,

#define KV_SERDE_DECLARE(Type, Shape, ...)                                                           \
  [[maybe_unused]] constexpr ::korvane::serde_detail::Shape kv_shape(const Type*) { return {}; }      \
  [[maybe_unused]] constexpr std::string_view kv_type_name(const Type*) {                            \
    return ::korvane::serde_detail::unqualified(#Type);                                              \
  }                                                                                                  \
  [[maybe_unused]] constexpr std::string_view kv_field_list(const Type*) { return #__VA_ARGS__; }    \
  [[maybe_unused]] constexpr auto kv_members(const Type*) {                                          \
    return std::tuple{KV_SERDE_FOR_EACH(KV_SERDE_MEMBER, Type, __VA_ARGS__)};                        \
  }                                                                                                  \
  static_assert(true)

// A record with named fields, listed in declaration order.
#define KV_RECORD(Type, ...) KV_SERDE_DECLARE(Type, RecordShape, __VA_ARGS__)
// A record with one unnamed field, written as that field's value.
#define KV_NEWTYPE(Type, field) KV_SERDE_DECLARE(Type, NewtypeShape, field)
// A record with unnamed fields, written as an array of them.
#define KV_TUPLE(Type, ...) KV_SERDE_DECLARE(Type, TupleShape, __VA_ARGS__)
// A record without fields, written as null.
#define KV_UNIT(Type)                                                                           \
  [[maybe_unused]] constexpr ::korvane::serde_detail::UnitShape kv_shape(const Type*) { return {}; } \
  [[maybe_unused]] constexpr std::string_view kv_type_name(const Type*) {                       \
    return ::korvane::serde_detail::unqualified(#Type);                                         \
  }                                                                                             \
  static_assert(true)
// An enumeration with data: `member` is a std::variant whose alternatives are
// the variants in declaration order; the names follow.
#define KV_VARIANT(Type, member, ...)                                                                \
  [[maybe_unused]] constexpr ::korvane::serde_detail::VariantShape kv_shape(const Type*) { return {}; } \
  [[maybe_unused]] constexpr std::string_view kv_type_name(const Type*) {                            \
    return ::korvane::serde_detail::unqualified(#Type);                                              \
  }                                                                                                  \
  [[maybe_unused]] constexpr std::string_view kv_variant_list(const Type*) { return #__VA_ARGS__; }  \
  [[maybe_unused]] constexpr auto kv_variant_member(const Type*) { return &Type::member; }           \
  static_assert(true)

#define KV_RECORD_OPTIONS(Type, ...)                                                      \
  [[maybe_unused]] constexpr ::korvane::RecordOptions kv_record_options(const Type*) {    \
    return ::korvane::RecordOptions{__VA_ARGS__};                                         \
  }                                                                                       \
  static_assert(true)
// For KV_VARIANT types and KV_ENUM enumerations.
#define KV_ENUM_OPTIONS(Type, ...)                                                    \
  [[maybe_unused]] constexpr ::korvane::EnumOptions kv_enum_options(const Type*) {    \
    return ::korvane::EnumOptions{__VA_ARGS__};                                       \
  }                                                                                   \
  static_assert(true)

// ---------------------------------------------------------------------------
// Traits

namespace serde_detail {

template <class T>
concept HasShape = requires { kv_shape(static_cast<const T*>(nullptr)); };
template <class T, class S>
concept ShapeIs = HasShape<T> && std::is_same_v<decltype(kv_shape(static_cast<const T*>(nullptr))), S>;

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsVector : std::false_type {};
template <class T, class A> struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T> struct IsStdArray : std::false_type {};
template <class T, size_t N> struct IsStdArray<std::array<T, N>> : std::true_type {};
template <class T> struct IsTuple : std::false_type {};
template <class... T> struct IsTuple<std::tuple<T...>> : std::true_type {};
template <class A, class B> struct IsTuple<std::pair<A, B>> : std::true_type {};
template <class T> struct IsSharedPtr : std::false_type {};
template <class T> struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

template <class P> struct MemberType;
template <class C, class M> struct MemberType<M C::*> { using type = M; };

template <class T>
concept MapLike = requires(T& m, typename T::key_type k, typename T::mapped_type v) {
  m.insert_or_assign(std::move(k), std::move(v));
  m.size();
};
template <class T>
concept SetLike = !MapLike<T> && !std::is_same_v<T, std::string> &&
                  requires(T& s, typename T::key_type k) {
                    typename T::value_type;
                    s.insert(std::move(k));
                    s.size();
                  };

template <class T>
concept CustomWrite = requires(Writer& w, const T& v) { kv_write(w, v); };
template <class T>
concept CustomRead = requires(Reader& r, T& v) {
  { kv_read(r, v) } -> std::same_as<bool>;
};

template <class T>
constexpr bool is_plain_int = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                              sizeof(T) <= 8;

template <class T>
constexpr IntType int_type_of() {
  if constexpr (std::is_signed_v<T>) {
    return sizeof(T) == 1 ? IntType::I8 : sizeof(T) == 2 ? IntType::I16 : sizeof(T) == 4 ? IntType::I32 : IntType::I64;
  } else {
    return sizeof(T) == 1 ? IntType::U8 : sizeof(T) == 2 ? IntType::U16 : sizeof(T) == 4 ? IntType::U32 : IntType::U64;
  }
}

template <class T>
constexpr auto members_of() {
  return kv_members(static_cast<const T*>(nullptr));
}
template <class T>
constexpr size_t member_count() {
  return std::tuple_size_v<decltype(members_of<T>())>;
}

// Calls f(field) for field i of v; returns f's result.
template <class T, class F>
bool visit_member(T& v, size_t i, F&& f) {
  constexpr auto members = members_of<std::remove_const_t<T>>();
  return [&]<size_t... I>(std::index_sequence<I...>) {
    bool ok = false;
    (void)((I == i ? (ok = f(v.*std::get<I>(members)), true) : false) || ...);
    return ok;
  }(std::make_index_sequence<std::tuple_size_v<decltype(members)>>{});
}

template <class T, class F>
void for_each_member(T& v, F&& f) {
  constexpr auto members = members_of<std::remove_const_t<T>>();
  std::apply([&](auto... mp) { (f(v.*mp), ...); }, members);
}

RecordDesc make_record_desc(std::string_view name, std::string_view field_list, std::span<const bool> optional,
                            const RecordOptions& options);
std::unique_ptr<EnumDesc> make_enum_desc(std::string_view name, std::span<const std::string_view> names,
                                         std::span<const VariantKind> kinds, std::span<const size_t> arities,
                                         std::span<const RecordDesc* const> records, const EnumOptions& options);
std::vector<std::string_view> split_list(std::string_view list);
[[noreturn]] void null_shared_pointer();

template <class T>
constexpr RecordOptions record_options_of() {
  if constexpr (requires { kv_record_options(static_cast<const T*>(nullptr)); })
    return kv_record_options(static_cast<const T*>(nullptr));
  else
    return RecordOptions{};
}
template <class T>
constexpr EnumOptions enum_options_of() {
  if constexpr (requires { kv_enum_options(static_cast<const T*>(nullptr)); })
    return kv_enum_options(static_cast<const T*>(nullptr));
  else
    return EnumOptions{};
}

template <class T>
std::string_view type_name_of() {
  if constexpr (requires { kv_type_name(static_cast<const T*>(nullptr)); })
    return kv_type_name(static_cast<const T*>(nullptr));
  else
    return pretty_type_name<T>();
}

}  // namespace serde_detail

template <class T>
concept RecordType = serde_detail::ShapeIs<T, serde_detail::RecordShape>;
template <class T>
concept NewtypeType = serde_detail::ShapeIs<T, serde_detail::NewtypeShape>;
template <class T>
concept TupleStructType = serde_detail::ShapeIs<T, serde_detail::TupleShape>;
template <class T>
concept UnitType = serde_detail::ShapeIs<T, serde_detail::UnitShape>;
template <class T>
concept VariantType = serde_detail::ShapeIs<T, serde_detail::VariantShape>;

template <class T>
const RecordDesc& record_desc() {
  static const RecordDesc desc = [] {
    constexpr auto members = serde_detail::members_of<T>();
    const auto optional = std::apply(
        [](auto... mp) {
          return std::array<bool, sizeof...(mp)>{
              serde_detail::IsOptional<typename serde_detail::MemberType<decltype(mp)>::type>::value...};
        },
        members);
    return serde_detail::make_record_desc(serde_detail::type_name_of<T>(), kv_field_list(static_cast<const T*>(nullptr)),
                                          optional, serde_detail::record_options_of<T>());
  }();
  return desc;
}

namespace serde_detail {

template <class A>
constexpr VariantKind variant_kind_of() {
  if constexpr (RecordType<A>) return VariantKind::Struct;
  else if constexpr (TupleStructType<A>) return VariantKind::Tuple;
  else if constexpr (UnitType<A> || (std::is_class_v<A> && std::is_empty_v<A> && !HasShape<A>)) return VariantKind::Unit;
  else return VariantKind::Newtype;
}

template <class A>
const RecordDesc* variant_record_of() {
  if constexpr (RecordType<A>) return &record_desc<A>();
  else return nullptr;
}

template <class A>
constexpr size_t variant_arity_of() {
  if constexpr (TupleStructType<A>) return member_count<A>();
  else return 0;
}

template <class T>
using VariantOf = std::remove_cvref_t<decltype(std::declval<const T&>().*kv_variant_member(static_cast<const T*>(nullptr)))>;

}  // namespace serde_detail

template <class T>
const EnumDesc& enum_desc() {
  static const std::unique_ptr<EnumDesc> desc = [] {
    const EnumOptions options = serde_detail::enum_options_of<T>();
    const std::string_view name = options.name.empty() ? serde_detail::type_name_of<T>() : options.name;
    if constexpr (DeclaredEnum<T>) {
      const auto names = enum_names<T>();
      std::vector<VariantKind> kinds(names.size(), VariantKind::Unit);
      std::vector<size_t> arities(names.size(), 0);
      std::vector<const RecordDesc*> records(names.size(), nullptr);
      return serde_detail::make_enum_desc(name, names, kinds, arities, records, options);
    } else {
      using V = serde_detail::VariantOf<T>;
      const std::vector<std::string_view> names = serde_detail::split_list(kv_variant_list(static_cast<const T*>(nullptr)));
      return [&]<size_t... I>(std::index_sequence<I...>) {
        const std::array<VariantKind, sizeof...(I)> kinds{
            serde_detail::variant_kind_of<std::variant_alternative_t<I, V>>()...};
        const std::array<size_t, sizeof...(I)> arities{
            serde_detail::variant_arity_of<std::variant_alternative_t<I, V>>()...};
        const std::array<const RecordDesc*, sizeof...(I)> records{
            serde_detail::variant_record_of<std::variant_alternative_t<I, V>>()...};
        return serde_detail::make_enum_desc(name, names, kinds, arities, records, options);
      }(std::make_index_sequence<std::variant_size_v<V>>{});
    }
  }();
  return *desc;
}

// ---------------------------------------------------------------------------
// Generic writing and reading

template <class T>
void write_value(Writer& w, const T& v);
template <class T>
bool read_value(Reader& r, T& v);

namespace serde_detail {

template <class T>
void write_fields_as_tuple(Writer& w, const T& v) {
  w.begin_tuple(member_count<T>());
  for_each_member(v, [&](const auto& f) { write_value(w, f); });
  w.end_tuple();
}

template <class T>
void write_record_body(Writer& w, const T& v) {
  const RecordDesc& d = record_desc<T>();
  w.begin_record(d);
  size_t i = 0;
  for_each_member(v, [&](const auto& f) {
    w.record_field(i++);
    write_value(w, f);
  });
  w.end_record();
}

template <class T>
bool read_record_body(Reader& r, T& v, const VariantDesc* variant) {
  return r.read_record(
      record_desc<T>(), variant,
      [&](Reader& fr, size_t i) { return visit_member(v, i, [&](auto& f) { return read_value(fr, f); }); },
      [&](size_t i) {
        visit_member(v, i, [&](auto& f) {
          if constexpr (IsOptional<std::remove_cvref_t<decltype(f)>>::value) f.reset();
          return true;
        });
      });
}

template <class T>
bool read_tuple_body(Reader& r, T& v, const TupleDesc& d) {
  return r.read_tuple(d, [&](Reader& er, size_t i) {
    return visit_member(v, i, [&](auto& f) { return read_value(er, f); });
  });
}

template <class T, size_t... I>
bool read_tuple_elements(Reader& r, T& v, std::index_sequence<I...>) {
  const TupleDesc d{TupleKind::Tuple, sizeof...(I), {}, nullptr};
  return r.read_tuple(d, [&](Reader& er, size_t i) {
    bool ok = false;
    (void)((I == i ? (ok = read_value(er, std::get<I>(v)), true) : false) || ...);
    return ok;
  });
}

template <class V, size_t... I>
bool emplace_and_read(Reader& r, V& var, size_t idx, const EnumDesc& d, std::index_sequence<I...>) {
  bool ok = false;
  (void)((I == idx ? (ok = [&] {
           using A = std::variant_alternative_t<I, V>;
           A& alt = var.template emplace<I>();
           const VariantDesc& vd = d.variants[I];
           if constexpr (variant_kind_of<A>() == VariantKind::Unit) {
             (void)alt;
             (void)r;
             (void)vd;
             return true;
           } else if constexpr (variant_kind_of<A>() == VariantKind::Struct) {
             return read_record_body(r, alt, &vd);
           } else if constexpr (variant_kind_of<A>() == VariantKind::Tuple) {
             const TupleDesc td{TupleKind::TupleVariant, member_count<A>(), vd.name, &vd};
             return read_tuple_body(r, alt, td);
           } else {
             (void)vd;
             return read_value(r, alt);
           }
         }(), true)
                     : false) ||
         ...);
  return ok;
}

}  // namespace serde_detail

template <class T>
void write_generic(Writer& w, const T& v) {
  using namespace serde_detail;
  if constexpr (std::is_same_v<T, bool>) {
    w.write_bool(v);
  } else if constexpr (is_plain_int<T>) {
    if constexpr (std::is_signed_v<T>) w.write_int(static_cast<int64_t>(v), int_type_of<T>());
    else w.write_uint(static_cast<uint64_t>(v), int_type_of<T>());
  } else if constexpr (std::is_same_v<T, unsigned __int128>) {
    w.write_u128(v);
  } else if constexpr (std::is_same_v<T, __int128>) {
    w.write_i128(v);
  } else if constexpr (std::is_same_v<T, float>) {
    w.write_f32(v);
  } else if constexpr (std::is_same_v<T, double>) {
    w.write_f64(v);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    w.write_string(v);
  } else if constexpr (std::is_same_v<T, ByteBuffer>) {
    w.write_bytes(v.bytes);
  } else if constexpr (DeclaredEnum<T>) {
    w.begin_variant(enum_desc<T>().variants[enum_index(v)]);
    w.end_variant();
  } else if constexpr (IsOptional<T>::value) {
    if (v) {
      w.begin_some();
      write_value(w, *v);
    } else {
      w.write_none();
    }
  } else if constexpr (IsSharedPtr<T>::value) {
    if (!v) null_shared_pointer();
    const WriteNesting level(w);
    write_value(w, *v);
  } else if constexpr (IsVector<T>::value || SetLike<T>) {
    w.begin_seq(v.size());
    for (const auto& e : v) write_value(w, e);
    w.end_seq();
  } else if constexpr (IsStdArray<T>::value) {
    w.begin_tuple(v.size());
    for (const auto& e : v) write_value(w, e);
    w.end_tuple();
  } else if constexpr (IsTuple<T>::value) {
    w.begin_tuple(std::tuple_size_v<T>);
    std::apply([&](const auto&... e) { (write_value(w, e), ...); }, v);
    w.end_tuple();
  } else if constexpr (MapLike<T>) {
    w.begin_map(v.size());
    for (const auto& [k, val] : v) {
      w.map_key();
      write_value(w, k);
      w.map_value();
      write_value(w, val);
    }
    w.end_map();
  } else if constexpr (RecordType<T>) {
    write_record_body(w, v);
  } else if constexpr (NewtypeType<T>) {
    write_value(w, v.*std::get<0>(members_of<T>()));
  } else if constexpr (TupleStructType<T>) {
    write_fields_as_tuple(w, v);
  } else if constexpr (UnitType<T>) {
    w.write_unit();
  } else if constexpr (VariantType<T>) {
    const auto& var = v.*kv_variant_member(static_cast<const T*>(nullptr));
    const EnumDesc& d = enum_desc<T>();
    static_assert(std::variant_size_v<VariantOf<T>> > 0);
    const VariantDesc& vd = d.variants[var.index()];
    w.begin_variant(vd);
    std::visit(
        [&](const auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          if constexpr (variant_kind_of<A>() == VariantKind::Unit) {
          } else if constexpr (variant_kind_of<A>() == VariantKind::Struct) {
            write_record_body(w, alt);
          } else if constexpr (variant_kind_of<A>() == VariantKind::Tuple) {
            write_fields_as_tuple(w, alt);
          } else {
            write_value(w, alt);
          }
        },
        var);
    w.end_variant();
  } else {
    static_assert(sizeof(T) == 0, "type has no serialised form: declare it with KV_RECORD and friends");
  }
}

template <class T>
bool read_generic(Reader& r, T& v) {
  using namespace serde_detail;
  if constexpr (std::is_same_v<T, bool>) {
    return r.read_bool(v);
  } else if constexpr (is_plain_int<T>) {
    if constexpr (std::is_signed_v<T>) {
      int64_t x = 0;
      if (!r.read_int(x, int_type_of<T>())) return false;
      v = static_cast<T>(x);
    } else {
      uint64_t x = 0;
      if (!r.read_uint(x, int_type_of<T>())) return false;
      v = static_cast<T>(x);
    }
    return true;
  } else if constexpr (std::is_same_v<T, unsigned __int128>) {
    return r.read_u128(v);
  } else if constexpr (std::is_same_v<T, __int128>) {
    return r.read_i128(v);
  } else if constexpr (std::is_same_v<T, float>) {
    return r.read_f32(v);
  } else if constexpr (std::is_same_v<T, double>) {
    return r.read_f64(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return r.read_string(v);
  } else if constexpr (std::is_same_v<T, ByteBuffer>) {
    return r.read_bytes(v.bytes);
  } else if constexpr (DeclaredEnum<T>) {
    return r.read_enum(enum_desc<T>(), [&](Reader&, size_t i) {
      v = static_cast<T>(i);
      return true;
    });
  } else if constexpr (IsOptional<T>::value) {
    bool present = false;
    if (!r.read_option(present)) return false;
    if (!present) {
      v.reset();
      return true;
    }
    v.emplace();
    return read_value(r, *v);
  } else if constexpr (IsSharedPtr<T>::value) {
    const ReadNesting level(r);
    if (!level) return false;
    std::remove_const_t<typename T::element_type> inner{};
    if (!read_value(r, inner)) return false;
    v = std::make_shared<typename T::element_type>(std::move(inner));
    return true;
  } else if constexpr (IsVector<T>::value) {
    v.clear();
    return r.read_seq(
        [&](size_t n) {
          constexpr size_t cap = (size_t{1} << 20) / (sizeof(typename T::value_type) ? sizeof(typename T::value_type) : 1);
          v.reserve(n < cap ? n : cap);
        },
        [&](Reader& er) {
          v.emplace_back();
          return read_value(er, v.back());
        });
  } else if constexpr (SetLike<T>) {
    v.clear();
    return r.read_seq([](size_t) {},
                      [&](Reader& er) {
                        typename T::value_type e{};
                        if (!read_value(er, e)) return false;
                        v.insert(std::move(e));
                        return true;
                      });
  } else if constexpr (IsStdArray<T>::value) {
    const TupleDesc d{TupleKind::Array, v.size(), {}, nullptr};
    return r.read_tuple(d, [&](Reader& er, size_t i) { return read_value(er, v[i]); });
  } else if constexpr (IsTuple<T>::value) {
    return read_tuple_elements(r, v, std::make_index_sequence<std::tuple_size_v<T>>{});
  } else if constexpr (MapLike<T>) {
    v.clear();
    typename T::key_type key{};
    return r.read_map(
        [&](Reader& kr) {
          key = typename T::key_type{};
          return read_value(kr, key);
        },
        [&](Reader& vr) {
          typename T::mapped_type val{};
          if (!read_value(vr, val)) return false;
          v.insert_or_assign(std::move(key), std::move(val));
          return true;
        });
  } else if constexpr (RecordType<T>) {
    return read_record_body(r, v, nullptr);
  } else if constexpr (NewtypeType<T>) {
    return read_value(r, v.*std::get<0>(members_of<T>()));
  } else if constexpr (TupleStructType<T>) {
    const TupleDesc d{TupleKind::TupleStruct, member_count<T>(), type_name_of<T>(), nullptr,
                      record_options_of<T>().cbor_expect};
    return read_tuple_body(r, v, d);
  } else if constexpr (UnitType<T>) {
    return r.read_unit();
  } else if constexpr (VariantType<T>) {
    auto& var = v.*kv_variant_member(static_cast<const T*>(nullptr));
    using V = VariantOf<T>;
    const EnumDesc& d = enum_desc<T>();
    return r.read_enum(d, [&](Reader& pr, size_t i) {
      return emplace_and_read(pr, var, i, d, std::make_index_sequence<std::variant_size_v<V>>{});
    });
  } else {
    static_assert(sizeof(T) == 0, "type has no serialised form: declare it with KV_RECORD and friends");
  }
}

template <class T>
void write_value(Writer& w, const T& v) {
  if constexpr (serde_detail::CustomWrite<T>) kv_write(w, v);
  else write_generic(w, v);
}

template <class T>
bool read_value(Reader& r, T& v) {
  if constexpr (serde_detail::CustomRead<T>) return kv_read(r, v);
  else return read_generic(r, v);
}

}  // namespace korvane

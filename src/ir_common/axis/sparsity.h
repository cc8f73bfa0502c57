// Sparse-axis facts: which windows of which axes of a tensor are valid, in
// which pattern, over which batch axes, and which tensor holds the run-time
// valid lengths.
//
// The records are generic over the axis key and the offset type; four
// instances are used:
//   keyless     NoKey         uint64_t   (lowered graph, concatenation)
//   indexed     uint8_t       uint64_t   (tensors: the axis position)
//   labelled    AxisTagLabel  uint64_t   (operator axes)
//   symbolic    AxisTagLabel  SymExpr    (operators inside loops)
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/core.h>
#include <fmt/format.h>

#include "base/error.h"
#include "base/overloaded.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/symbolic/sym_expr.h"
#include "ir_common/tensor/tensor_index.h"
#include "serde/serde.h"

namespace korvane {

// The key of a keyless record; printed "_", stored as null.
struct NoKey {
  friend bool operator==(const NoKey&, const NoKey&) = default;
  friend auto operator<=>(const NoKey&, const NoKey&) = default;
};
KV_UNIT(NoKey);

// A window of one axis: positions offset..offset + size of an axis of
// extent original_size.
template <class K, class O>
struct ValidPatternAxis {
  K key{};
  O offset{};
  uint64_t size = 0;
  uint64_t original_size = 0;
  bool is_reduce = false;

  friend bool operator==(const ValidPatternAxis&, const ValidPatternAxis&) = default;
};

// A window of one batch axis.
template <class K, class O>
struct BatchAxis {
  K key{};
  O offset{};
  uint64_t size = 0;
  uint64_t original_size = 0;

  friend bool operator==(const BatchAxis&, const BatchAxis&) = default;
};

// The variants of ValidPattern (declared outside it so that their stored
// forms can be declared once for every instance).
template <class K, class O>
struct ValidPatternLinear {
  ValidPatternAxis<K, O> axis;
  friend bool operator==(const ValidPatternLinear&, const ValidPatternLinear&) = default;
};
template <class K, class O>
struct ValidPatternFullSquare {
  ValidPatternAxis<K, O> axis1;
  ValidPatternAxis<K, O> axis2;
  friend bool operator==(const ValidPatternFullSquare&, const ValidPatternFullSquare&) = default;
};
template <class K, class O>
struct ValidPatternCausalSquare {
  ValidPatternAxis<K, O> axis1;
  ValidPatternAxis<K, O> axis2;
  friend bool operator==(const ValidPatternCausalSquare&, const ValidPatternCausalSquare&) = default;
};

template <class K, class O>
struct ValidPattern {
  struct NonZero {
    friend bool operator==(const NonZero&, const NonZero&) = default;
  };
  using Linear = ValidPatternLinear<K, O>;
  using FullSquare = ValidPatternFullSquare<K, O>;
  using CausalSquare = ValidPatternCausalSquare<K, O>;
  // The order is the variant index of the stored forms.
  using Variant = std::variant<NonZero, Linear, FullSquare, CausalSquare>;
  Variant value;

  friend bool operator==(const ValidPattern&, const ValidPattern&) = default;
};

template <class K, class O>
struct SparsePattern {
  ValidPattern<K, O> valid_pattern;
  std::vector<BatchAxis<K, O>> batch_axes;

  // The same pattern without keys; cannot fail.
  SparsePattern<NoKey, O> erase_keys() const;

  friend bool operator==(const SparsePattern&, const SparsePattern&) = default;
};

template <class K, class O>
struct SparsitySparse {
  SparsePattern<K, O> pattern;
  std::optional<TensorIndex> valid_len;
  friend bool operator==(const SparsitySparse&, const SparsitySparse&) = default;
};

template <class K, class O>
struct Sparsity {
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };
  using Sparse = SparsitySparse<K, O>;
  using Variant = std::variant<None, Sparse>;
  Variant value;

  friend bool operator==(const Sparsity&, const Sparsity&) = default;
};

using KeylessSparsity = Sparsity<NoKey, uint64_t>;
using IndexedSparsity = Sparsity<uint8_t, uint64_t>;
using LabelledSparsity = Sparsity<AxisTagLabel, uint64_t>;
using SymbolicSparsity = Sparsity<AxisTagLabel, SymExpr>;

struct ConcreteValue;

// The batch axis of an operator inside a loop with its offset evaluated under
// the loop's symbol bindings. An unbound variable, a boolean value ("value
// is not an integer") or a negative one gives the error.
Result<BatchAxis<AxisTagLabel, uint64_t>> resolve_symbolic_entry(const BatchAxis<AxisTagLabel, SymExpr>& entry,
                                                                const Environment<ConcreteValue>& bindings);

// ---------------------------------------------------------------------------
// Key erasure

template <class K, class O>
SparsePattern<NoKey, O> SparsePattern<K, O>::erase_keys() const {
  auto axis = [](const ValidPatternAxis<K, O>& a) {
    return ValidPatternAxis<NoKey, O>{NoKey{}, a.offset, a.size, a.original_size, a.is_reduce};
  };
  using P = ValidPattern<NoKey, O>;
  SparsePattern<NoKey, O> out;
  out.valid_pattern.value = std::visit(
      Overloaded{
          [](const typename ValidPattern<K, O>::NonZero&) -> typename P::Variant { return typename P::NonZero{}; },
          [&](const typename ValidPattern<K, O>::Linear& v) -> typename P::Variant {
            return typename P::Linear{axis(v.axis)};
          },
          [&](const typename ValidPattern<K, O>::FullSquare& v) -> typename P::Variant {
            return typename P::FullSquare{axis(v.axis1), axis(v.axis2)};
          },
          [&](const typename ValidPattern<K, O>::CausalSquare& v) -> typename P::Variant {
            return typename P::CausalSquare{axis(v.axis1), axis(v.axis2)};
          },
      },
      valid_pattern.value);
  out.batch_axes.reserve(batch_axes.size());
  for (const BatchAxis<K, O>& b : batch_axes)
    out.batch_axes.push_back(BatchAxis<NoKey, O>{NoKey{}, b.offset, b.size, b.original_size});
  return out;
}

// ---------------------------------------------------------------------------
// Text forms

namespace sparsity_detail {

inline std::string key_text(const NoKey&) { return "_"; }
inline std::string key_text(uint8_t k) { return fmt::format("{}", k); }
inline std::string key_text(const AxisTagLabel& k) { return std::string(k.text()); }

// "[offset..end]" when the window is not the whole axis, else "".
inline std::string range_text(uint64_t offset, uint64_t size, uint64_t original_size) {
  if (offset == 0 && size == original_size) return {};
  return fmt::format("[{}..{}]", offset, offset + size);
}
std::string range_text(const SymExpr& offset, uint64_t size, uint64_t original_size);

template <class T>
std::string join(const std::vector<T>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += to_string(items[i]);
  }
  return out;
}

}  // namespace sparsity_detail

// "2=128[0..100](R)": key "=" original_size, the window when it is not the
// whole axis, "(R)" for a reduced axis.
template <class K, class O>
std::string to_string(const ValidPatternAxis<K, O>& a) {
  return fmt::format("{}={}{}{}", sparsity_detail::key_text(a.key), a.original_size,
                     sparsity_detail::range_text(a.offset, a.size, a.original_size), a.is_reduce ? "(R)" : "");
}

template <class K, class O>
std::string to_string(const BatchAxis<K, O>& a) {
  return fmt::format("{}={}{}", sparsity_detail::key_text(a.key), a.original_size,
                     sparsity_detail::range_text(a.offset, a.size, a.original_size));
}

template <class K, class O>
std::string to_string(const ValidPattern<K, O>& p) {
  using P = ValidPattern<K, O>;
  return std::visit(Overloaded{
                        [](const typename P::NonZero&) { return std::string("NonZero"); },
                        [](const typename P::Linear& v) { return fmt::format("Linear({})", to_string(v.axis)); },
                        [](const typename P::FullSquare& v) {
                          return fmt::format("FullSquare({}, {})", to_string(v.axis1), to_string(v.axis2));
                        },
                        [](const typename P::CausalSquare& v) {
                          return fmt::format("CausalSquare({}, {})", to_string(v.axis1), to_string(v.axis2));
                        },
                    },
                    p.value);
}

template <class K, class O>
std::string to_string(const SparsePattern<K, O>& p) {
  return fmt::format("{}/batches:[{}]", to_string(p.valid_pattern), sparsity_detail::join(p.batch_axes));
}

// "None", or the pattern, "/" and the valid-length tensor ("-" when absent).
template <class K, class O>
std::string to_string(const Sparsity<K, O>& s) {
  using S = Sparsity<K, O>;
  return std::visit(Overloaded{
                        [](const typename S::None&) { return std::string("None"); },
                        [](const typename S::Sparse& v) {
                          return fmt::format("{}/{}", to_string(v.pattern),
                                             v.valid_len ? to_string(*v.valid_len) : std::string("-"));
                        },
                    },
                    s.value);
}

// ---------------------------------------------------------------------------
// The valid-length check

// What the valid-length check reads of a tensor's shape: the sizes of an
// unlabeled shape, the sizes of the `in_pe` axes of a scratchpad shape, or
// another kind of shape.
struct ValidLenShape {
  struct Unlabeled {
    std::vector<uint64_t> sizes;
  };
  struct Spm {
    std::vector<uint64_t> in_pe_sizes;
  };
  struct Other {};
  std::variant<Unlabeled, Spm, Other> value;
};

// Looks a tensor up in the tensor source (a tensor map or a graph's tensors)
// and gives what the check reads of its shape, or the lookup's error ("no
// tensor exists for T7").
using ValidLenLookup = std::function<Result<ValidLenShape>(TensorIndex)>;

// The axis sizes greater than 1, in axis order.
std::vector<uint64_t> normalized_in_pe_sizes(std::span<const AxisTagSize> in_pe);

namespace sparsity_detail {
Result<void> verify_valid_len(const std::vector<uint64_t>& batch_sizes, TensorIndex valid_len,
                              const std::string& sparsity_text, const ValidLenLookup& lookup);
}  // namespace sparsity_detail

// Succeeds for `None` and for a `Sparse` fact without valid-length tensor;
// otherwise the tensor must exist, its shape must be unlabeled or a
// scratchpad shape, and its sizes without those of 0 or 1 must equal the
// batch axes' `original_size` values in order.
template <class K, class O>
Result<void> verify_valid_len(const Sparsity<K, O>& sparsity, const ValidLenLookup& lookup) {
  const auto* sparse = std::get_if<typename Sparsity<K, O>::Sparse>(&sparsity.value);
  if (!sparse || !sparse->valid_len) return {};
  std::vector<uint64_t> batch_sizes;
  for (const BatchAxis<K, O>& b : sparse->pattern.batch_axes) batch_sizes.push_back(b.original_size);
  return sparsity_detail::verify_valid_len(batch_sizes, *sparse->valid_len, to_string(sparsity), lookup);
}

// ---------------------------------------------------------------------------
// Stored forms

// Declares the stored form of a record template over <K, O> (the
// declaration macros of serde take one type).
#define KV_SPARSITY_RECORD(Tmpl, Name, FieldList, ...)                                \
  template <class K, class O>                                                          \
  constexpr serde_detail::RecordShape kv_shape(const Tmpl<K, O>*) {                    \
    return {};                                                                         \
  }                                                                                    \
  template <class K, class O>                                                          \
  constexpr std::string_view kv_type_name(const Tmpl<K, O>*) {                         \
    return Name;                                                                       \
  }                                                                                    \
  template <class K, class O>                                                          \
  constexpr std::string_view kv_field_list(const Tmpl<K, O>*) {                        \
    return FieldList;                                                                  \
  }                                                                                    \
  template <class K, class O>                                                          \
  constexpr auto kv_members(const Tmpl<K, O>*) {                                       \
    using T = Tmpl<K, O>;                                                              \
    return std::tuple{__VA_ARGS__};                                                    \
  }                                                                                    \
  static_assert(true)

KV_SPARSITY_RECORD(ValidPatternAxis, "ValidPatternAxis", "key, offset, size, original_size, is_reduce", &T::key,
                   &T::offset, &T::size, &T::original_size, &T::is_reduce);
KV_SPARSITY_RECORD(BatchAxis, "BatchAxis", "key, offset, size, original_size", &T::key, &T::offset, &T::size,
                   &T::original_size);
KV_SPARSITY_RECORD(ValidPatternLinear, "Linear", "axis", &T::axis);
KV_SPARSITY_RECORD(ValidPatternFullSquare, "FullSquare", "axis1, axis2", &T::axis1, &T::axis2);
KV_SPARSITY_RECORD(ValidPatternCausalSquare, "CausalSquare", "axis1, axis2", &T::axis1, &T::axis2);
KV_SPARSITY_RECORD(SparsePattern, "SparsePattern", "valid_pattern, batch_axes", &T::valid_pattern,
                   &T::batch_axes);
KV_SPARSITY_RECORD(SparsitySparse, "Sparse", "pattern, valid_len", &T::pattern, &T::valid_len);
#undef KV_SPARSITY_RECORD

template <class K, class O>
constexpr serde_detail::VariantShape kv_shape(const ValidPattern<K, O>*) {
  return {};
}
template <class K, class O>
constexpr std::string_view kv_type_name(const ValidPattern<K, O>*) {
  return "ValidPattern";
}
template <class K, class O>
constexpr std::string_view kv_variant_list(const ValidPattern<K, O>*) {
  return "NonZero, Linear, FullSquare, CausalSquare";
}
template <class K, class O>
constexpr auto kv_variant_member(const ValidPattern<K, O>*) {
  return &ValidPattern<K, O>::value;
}

template <class K, class O>
constexpr serde_detail::VariantShape kv_shape(const Sparsity<K, O>*) {
  return {};
}
template <class K, class O>
constexpr std::string_view kv_type_name(const Sparsity<K, O>*) {
  return "Sparsity";
}
template <class K, class O>
constexpr std::string_view kv_variant_list(const Sparsity<K, O>*) {
  return "None, Sparse";
}
template <class K, class O>
constexpr auto kv_variant_member(const Sparsity<K, O>*) {
  return &Sparsity<K, O>::value;
}

}  // namespace korvane

// The last-axis padding of a fetch and the per-slice index lists of an
// indirect fetch: how every slice of an execution pads the stream it
// fetches, and which indices it walks in the indirect-loop mode.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "base/error.h"
#include "ir_common/axis/axis_tag.h"
#include "serde/serde.h"

namespace korvane {

struct LeftPadding {
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };
  struct PadAllValidAxis {
    uint64_t pad_count = 0;
    friend bool operator==(const PadAllValidAxis&, const PadAllValidAxis&) = default;
  };
  struct PadFirstValidAxis {
    uint64_t pad_count = 0;
    friend bool operator==(const PadFirstValidAxis&, const PadFirstValidAxis&) = default;
  };
  std::variant<None, PadAllValidAxis, PadFirstValidAxis> value;
  friend bool operator==(const LeftPadding&, const LeftPadding&) = default;
};
KV_RECORD(LeftPadding::PadAllValidAxis, pad_count);
KV_RECORD(LeftPadding::PadFirstValidAxis, pad_count);
KV_VARIANT(LeftPadding, value, None, PadAllValidAxis, PadFirstValidAxis);

struct RightPadding {
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };
  struct FixedValidCount {
    std::vector<uint64_t> valid_counts;
    friend bool operator==(const FixedValidCount&, const FixedValidCount&) = default;
  };
  struct ValidCountPerAxis {
    std::vector<uint64_t> valid_counts;
    friend bool operator==(const ValidCountPerAxis&, const ValidCountPerAxis&) = default;
  };
  std::variant<None, FixedValidCount, ValidCountPerAxis> value;
  friend bool operator==(const RightPadding&, const RightPadding&) = default;
};
KV_RECORD(RightPadding::FixedValidCount, valid_counts);
KV_RECORD(RightPadding::ValidCountPerAxis, valid_counts);
KV_VARIANT(RightPadding, value, None, FixedValidCount, ValidCountPerAxis);

// The padding of one slice's last axis.
struct LastAxisPad {
  uint32_t pad_value = 0;
  AxisTag last_axis;
  std::optional<AxisTag> valid_count_axis;
  LeftPadding left_padding;
  RightPadding right_padding;
  bool after_conversion = false;
  friend bool operator==(const LastAxisPad&, const LastAxisPad&) = default;
};
KV_RECORD(LastAxisPad, pad_value, last_axis, valid_count_axis, left_padding, right_padding, after_conversion);

// One slice's padding: none, or a last-axis padding.
struct PaddingOneSlice {
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };
  std::variant<None, LastAxisPad> value;

  const LastAxisPad* get() const { return std::get_if<LastAxisPad>(&value); }
  friend bool operator==(const PaddingOneSlice&, const PaddingOneSlice&) = default;
};
KV_VARIANT(PaddingOneSlice, value, None, LastAxisPad);

// The paddings of an execution: one for every slice, or one per slice in
// slice-id order.
struct Padding {
  struct AllSlice {
    PaddingOneSlice padding;
    friend bool operator==(const AllSlice&, const AllSlice&) = default;
  };
  struct PerSlice {
    std::vector<PaddingOneSlice> paddings;
    friend bool operator==(const PerSlice&, const PerSlice&) = default;
  };
  std::variant<AllSlice, PerSlice> value;

  // Every present last-axis padding, in slice order.
  std::vector<const LastAxisPad*> present() const;

  // `AllSlice` passes. A per-slice list is cut into chunks of `num_slices`
  // ("chunk size must be non-zero" stops for 0); every chunk must equal the
  // first ("All clusters should have same paddings") and the list must
  // cover the execution ("Padding::PerSlice should specify all the slices'
  // paddings").
  Result<void> verify() const;
  // The per-slice list, verified; `AllSlice` when all entries are equal.
  static Result<Padding> from_slices(std::vector<PaddingOneSlice> paddings);

  friend bool operator==(const Padding&, const Padding&) = default;
};
KV_NEWTYPE(Padding::AllSlice, padding);
KV_NEWTYPE(Padding::PerSlice, paddings);
KV_VARIANT(Padding, value, AllSlice, PerSlice);

// The broadcast positions of a slice id (position 0: its most significant
// bit).
struct BroadcastBitmap {
  uint64_t bits = 0;
  uint64_t num_broadcast_positions() const;
  friend bool operator==(const BroadcastBitmap&, const BroadcastBitmap&) = default;
};
KV_NEWTYPE(BroadcastBitmap, bits);

// The index lists of an indirect fetch: one per combination of the
// non-broadcast bits of the slice id.
struct IndirectIndices {
  BroadcastBitmap broadcast_bitmap;
  std::vector<std::vector<uint16_t>> indices_vec;

  // "(1 << broadcast_bitmap.num_broadcast_positions()) * indices_vec.len()
  // ({}) != global_config().num_slices_per_execution() ({})".
  static Result<IndirectIndices> new_indices(BroadcastBitmap bitmap, std::vector<std::vector<uint16_t>> indices_vec);

  friend bool operator==(const IndirectIndices&, const IndirectIndices&) = default;
};
KV_RECORD(IndirectIndices, broadcast_bitmap, indices_vec);

}  // namespace korvane

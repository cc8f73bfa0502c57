// Places on the card: a chip, a cluster inside a chip, a processing element
// inside a cluster, and DRAM addresses tagged with what the memory holds.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "base/error.h"
#include "serde/serde.h"

namespace korvane::hw {

struct ChipIndex {
  uint64_t value = 0;
  friend auto operator<=>(const ChipIndex&, const ChipIndex&) = default;
};
KV_NEWTYPE(ChipIndex, value);
KV_RECORD_OPTIONS(ChipIndex, .cbor_expect = CborExpect::TypeName);

struct ClusterInChipIndex {
  uint64_t value = 0;
  friend auto operator<=>(const ClusterInChipIndex&, const ClusterInChipIndex&) = default;
};
KV_NEWTYPE(ClusterInChipIndex, value);
KV_RECORD_OPTIONS(ClusterInChipIndex, .cbor_expect = CborExpect::TypeName);

struct ClusterIndex {
  ChipIndex chip;
  ClusterInChipIndex cluster;

  // The cluster numbered `idx` in chip-major order over the process-wide
  // configuration; "Condition failed: `idx < num_chips * num_clusters`" when
  // there is no such cluster.
  static Result<ClusterIndex> from_flat(uint64_t idx);

  friend auto operator<=>(const ClusterIndex&, const ClusterIndex&) = default;
};
KV_RECORD(ClusterIndex, chip, cluster);
KV_RECORD_OPTIONS(ClusterIndex, .cbor_expect = CborExpect::TypeName);

struct PeIndex {
  ChipIndex chip;
  ClusterInChipIndex cluster;
  uint64_t pe = 0;
  friend auto operator<=>(const PeIndex&, const PeIndex&) = default;
};
KV_RECORD(PeIndex, chip, cluster, pe);
KV_RECORD_OPTIONS(PeIndex, .cbor_expect = CborExpect::TypeName);

struct CompletionId {
  uint64_t value = 0;
  friend auto operator<=>(const CompletionId&, const CompletionId&) = default;
};
KV_NEWTYPE(CompletionId, value);
KV_RECORD_OPTIONS(CompletionId, .cbor_expect = CborExpect::TypeName);

// What a DRAM address points into.
struct DramKind {
  struct Weight {
    friend bool operator==(const Weight&, const Weight&) = default;
  };
  struct Stack {
    friend bool operator==(const Stack&, const Stack&) = default;
  };
  struct InterchipStack {
    friend bool operator==(const InterchipStack&, const InterchipStack&) = default;
  };
  std::variant<Weight, Stack, InterchipStack, uint64_t /* IO */, uint64_t /* Provenance */> value;

  static DramKind io(uint64_t v) { return {decltype(value){std::in_place_index<3>, v}}; }
  static DramKind provenance(uint64_t v) { return {decltype(value){std::in_place_index<4>, v}}; }

  // Same variant, and for IO and Provenance the same carried value.
  friend bool operator==(const DramKind&, const DramKind&) = default;
};
KV_VARIANT(DramKind, value, Weight, Stack, InterchipStack, IO, Provenance);
KV_UNIT(DramKind::Weight);
KV_UNIT(DramKind::Stack);
KV_UNIT(DramKind::InterchipStack);

struct DramAddress {
  DramKind kind;
  int64_t offset = 0;

  // Same kind, offset + n; an overflow stops.
  DramAddress operator+(uint64_t n) const;
  // The distance of two addresses of one kind; addresses of different kinds
  // stop with "self.kind ({}) != other.kind ({})".
  int64_t operator-(const DramAddress& other) const;

  friend bool operator==(const DramAddress&, const DramAddress&) = default;
};
KV_RECORD(DramAddress, kind, offset);

// Debug forms: "ChipIndex(0)", "ClusterIndex { chip: ChipIndex(0), cluster:
// ClusterInChipIndex(1) }", "IO(3)", ...
std::string debug(const ChipIndex& v);
std::string debug(const ClusterInChipIndex& v);
std::string debug(const ClusterIndex& v);
std::string debug(const PeIndex& v);
std::string debug(const CompletionId& v);
std::string debug(const DramKind& v);
std::string debug(const DramAddress& v);

}  // namespace korvane::hw

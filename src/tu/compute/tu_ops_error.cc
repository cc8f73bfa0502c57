#include "tu/compute/tu_ops_error.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/overloaded.h"

namespace korvane::tu {

std::string TuOpsError::message() const {
  return std::visit(
      Overloaded{
          [](const UnsupportedBroadcastKind&) -> std::string { return "unsupported broadcast kind"; },
          [](const InsufficientRegisterFile& e) -> std::string {
            return fmt::format("insufficient register file: required {}", e.required);
          },
          [](const TryFromInt&) -> std::string { return "out of range integral type conversion attempted"; },
          [](const HangByBlockingFlits& e) -> std::string {
            return fmt::format(
                "large continuous flits ({}) which are not broadcasted to next slice will cause TensorUnit hang",
                e.blocking_flit_counts);
          },
          [](const InsufficientSequencerEntries&) -> std::string { return "insufficient sequencer entries"; },
          [](const InsufficientAccumulator& e) -> std::string {
            return fmt::format("insufficient accumulator: required {}", e.required);
          },
      },
      value);
}

}  // namespace korvane::tu

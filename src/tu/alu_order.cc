#include "tu/alu_order.h"

#include <array>

namespace korvane::tu {
namespace {

constexpr std::array<uint8_t, 31> STAGE_CLASS = {
    0,                  // 0 Branch
    1, 1, 1, 1, 1,      // 1..5 logic
    2, 2, 2, 2,         // 6..9 fixed point
    5, 5, 5, 5, 5,      // 10..14 floating point
    6,                  // 15 ReduceFpDiv
    9, 9, 9,            // 16..18 clip
    4,                  // 19 SplitLayer
    12, 12, 12, 12,     // 20..23 global reduce
    6,                  // 24 ReduceAccTree
    10,                 // 25 WriteCache
    3,                  // 26 FxpToFp
    8,                  // 27 FpToFxp
    13,                 // 28 Filter
    11,                 // 29 WriteVrf
    7,                  // 30 ConcatLayer
};

std::vector<AluId> ids(std::initializer_list<uint8_t> numbers) {
  std::vector<AluId> out;
  out.reserve(numbers.size());
  for (uint8_t n : numbers) out.push_back(AluId{n});
  return out;
}

bool outside_order(uint8_t c) { return c == 10 || c == 11 || c == 13; }

}  // namespace

uint8_t alu_stage_class(AluId alu) { return STAGE_CLASS.at(alu.value); }

std::partial_ordering alu_order(AluId a, AluId b, bool keep_stage_order) {
  const uint8_t ca = alu_stage_class(a);
  const uint8_t cb = alu_stage_class(b);
  if (ca == cb) {
    if (a.value == 15 && b.value == 24) return std::partial_ordering::greater;
    if (a.value == 24 && b.value == 15) return std::partial_ordering::less;
    return std::partial_ordering::equivalent;
  }
  if (outside_order(ca) || outside_order(cb)) return std::partial_ordering::unordered;
  if ((ca == 12 || cb == 12) && !keep_stage_order) return cb <=> ca;
  return ca <=> cb;
}

std::vector<AluId> logic_alus() { return ids({1, 2, 3, 4, 5}); }
std::vector<AluId> fixed_point_alus() { return ids({6, 7, 8, 9}); }
std::vector<AluId> floating_point_alus() { return ids({10, 11, 12, 13, 14}); }
std::vector<AluId> reduce_alus() { return ids({15, 24}); }
std::vector<AluId> clip_alus() { return ids({16, 17, 18}); }
std::vector<AluId> layer_alus() { return ids({25, 26, 27, 19, 30}); }

bool is_alu_20_to_23(AluId alu) { return alu.value >= 20 && alu.value <= 23; }
bool is_alu_16_to_18(AluId alu) { return alu.value >= 16 && alu.value <= 18; }

}  // namespace korvane::tu

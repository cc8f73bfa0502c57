// The pipeline order of the vector engine's ALUs and the constant ALU groups
// that the pass builder reserves from.
#pragma once

#include <compare>
#include <cstdint>
#include <vector>

#include "tu/pass_ops.h"

namespace korvane::tu {

// The pipeline-stage class of an ALU (0 to 13, lower is earlier).
uint8_t alu_stage_class(AluId alu);

// Partial order of two ALUs by stage class. `WriteCache`, `WriteVrf` and
// `Filter` (classes 10, 11, 13) compare only within their class; ALU 15 is
// after ALU 24; without `keep_stage_order` the global-reduce ALUs come before
// every comparable ALU.
std::partial_ordering alu_order(AluId a, AluId b, bool keep_stage_order);

std::vector<AluId> logic_alus();           // 1..5
std::vector<AluId> fixed_point_alus();     // 6..9
std::vector<AluId> floating_point_alus();  // 10..14
std::vector<AluId> reduce_alus();          // 15, 24
std::vector<AluId> clip_alus();            // 16, 17, 18
std::vector<AluId> layer_alus();           // 25, 26, 27, 19, 30

bool is_alu_20_to_23(AluId alu);
bool is_alu_16_to_18(AluId alu);

}  // namespace korvane::tu

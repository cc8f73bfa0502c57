// The reader of the vector-ops text language: whole programs
// ("inputs: [%0, %1]" followed by instructions), instruction lists and
// single instructions. Failures are error values whose message shows the
// text where reading stopped; the text is outside input and never makes the
// reader stop the process.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "ir/vector_ops/vector_ops.h"

namespace korvane::ir {

// One instruction, such as "%3 = %2 >>_round i4".
Result<Instruction> parse_inst(std::string_view text);
// Instructions separated by whitespace; an empty text gives an empty list.
Result<std::vector<Instruction>> parse_insts(std::string_view text);
// "inputs: [%0, %1]" followed by the instructions.
Result<VectorOps> parse_vector_ops(std::string_view text);

}  // namespace korvane::ir

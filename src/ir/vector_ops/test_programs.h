// Test support, for *_test.cc files only: vector-program texts of a chosen
// size.
#pragma once

#include <cstddef>
#include <string>

namespace korvane::ir::test_programs {

// "inputs: [%0]" and one instruction `%1` made of `depth` branches, each in
// the true arm of the one around it, with `%0` innermost. Through
// instructions, each arm defines `%k` by the next branch and yields it;
// otherwise the next branch is the arm's result expression.
inline std::string nested_branches(size_t depth, bool through_instructions) {
  std::string text = "inputs: [%0]\n%1 = ";
  for (size_t k = 0; k < depth; ++k) {
    text += "if %0 > f0.0 { ";
    if (through_instructions) text.append("%").append(std::to_string(k + 2)).append(" = ");
  }
  text += "%0";
  for (size_t k = depth; k-- > 0;) {
    if (through_instructions) text.append(" %").append(std::to_string(k + 2));
    text += " } else { %0 }";
  }
  return text;
}

}  // namespace korvane::ir::test_programs

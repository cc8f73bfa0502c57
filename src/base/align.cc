#include "base/align.h"

#include <fmt/core.h>

#include "base/overloaded.h"

namespace korvane::align {

Result<uint64_t> normalize_index(int64_t index, int64_t len) {
  if (!(wrapping_neg(len) <= index && index < len))
    return err("index {} is out of range {}", index, len);
  return static_cast<uint64_t>(index >= 0 ? index : index + len);
}

void panic_align_zero() { panic_assert_ne("0", "0"); }
}  // namespace korvane::align

namespace korvane {

std::string AlignError::message() const {
  return std::visit(Overloaded{
                        [](const OutOfRange& e) { return fmt::format("{} is out of range.", e.value); },
                        [](const ApplyError&) { return std::string("interal application failed."); },
                        [](const AlignmentError& e) { return fmt::format("{} alignment is required.", e.required); },
                        [](const TryFromError&) { return std::string("TryFromError"); },
                    },
                    kind);
}

std::string AlignError::debug() const {
  return std::visit(Overloaded{
                        [](const OutOfRange& e) { return fmt::format("OutOfRange {{ value: \"{}\" }}", e.value); },
                        [](const ApplyError&) { return std::string("ApplyError"); },
                        [](const AlignmentError& e) { return fmt::format("AlignmentError {{ required: {} }}", e.required); },
                        [](const TryFromError&) { return std::string("TryFromError"); },
                    },
                    kind);
}

bool operator==(const AlignError& a, const AlignError& b) { return a.message() == b.message() && a.kind.index() == b.kind.index(); }

}  // namespace korvane


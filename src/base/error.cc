#include "base/error.h"

namespace korvane {

Error Error::wrap(std::string message) const& {
  Error outer(std::move(message));
  outer.cause_ = std::make_shared<const Error>(*this);
  return outer;
}

Error Error::wrap(std::string message) && {
  Error outer(std::move(message));
  outer.cause_ = std::make_shared<const Error>(std::move(*this));
  return outer;
}

std::string Error::chain() const {
  std::string text = message_;
  for (const Error* c = cause(); c != nullptr; c = c->cause()) {
    text += ": ";
    text += c->message();
  }
  return text;
}

bool operator==(const Error& a, const Error& b) {
  if (a.message_ != b.message_) return false;
  if (!a.cause_ || !b.cause_) return !a.cause_ && !b.cause_;
  return *a.cause_ == *b.cause_;
}

void panic(std::string message) { throw Panic(message); }

std::string condition_failed(std::string_view condition) {
  return fmt::format("Condition failed: `{}`", condition);
}

void panic_condition_failed(std::string_view condition) {
  throw Panic(condition_failed(condition));
}

std::string assertion_failed(std::string_view op, std::string_view left, std::string_view right,
                             std::string_view message) {
  std::string text = fmt::format("assertion `left {} right` failed", op);
  if (!message.empty()) text += fmt::format(": {}", message);
  text += fmt::format("\n  left: {}\n right: {}", left, right);
  return text;
}

void panic_assert_eq(std::string_view left, std::string_view right, std::string_view message) {
  throw Panic(assertion_failed("==", left, right, message));
}

void panic_assert_ne(std::string_view left, std::string_view right, std::string_view message) {
  throw Panic(assertion_failed("!=", left, right, message));
}

}  // namespace korvane

// The house error conventions: data errors are values (`Result`), broken
// invariants and caller errors are `Panic` exceptions.
#pragma once

#include <expected>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

namespace korvane {

// An error report: the message the user sees and, where one error wraps
// another, the wrapped error as its cause.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }

  // A new error with `message` that wraps this one as its cause.
  Error wrap(std::string message) const&;
  Error wrap(std::string message) &&;

  // The message followed by the messages of every cause, joined by ": ".
  std::string chain() const;

  friend bool operator==(const Error& a, const Error& b);

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

// The value of an operation that can fail with a data error. A class over
// `std::expected` rather than an alias so that it is `[[nodiscard]]`: a
// dropped error does not compile (the build turns -Wunused-result into an
// error).
template <class T, class E = Error>
class [[nodiscard]] Result : public std::expected<T, E> {
  using Base = std::expected<T, E>;

 public:
  using Base::Base;
  using Base::operator=;
  constexpr Result(const Base& b) : Base(b) {}
  constexpr Result(Base&& b) : Base(std::move(b)) {}

  template <class U, class G>
  friend constexpr bool operator==(const Result& a, const Result<U, G>& b) {
    return static_cast<const Base&>(a) == static_cast<const std::expected<U, G>&>(b);
  }
};

// `return err("…{}…", x);` in a function returning a `Result`.
template <class... Args>
std::unexpected<Error> err(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected(Error(fmt::format(format, std::forward<Args>(args)...)));
}
inline std::unexpected<Error> err(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

// A broken invariant or a caller error. what() is the exact text.
class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& message) : std::runtime_error(message) {}
  std::string_view message() const { return what(); }
};

[[noreturn]] void panic(std::string message);

// "Condition failed: `TEXT`", the text of a failed check.
std::string condition_failed(std::string_view condition);

[[noreturn]] void panic_condition_failed(std::string_view condition);

// The text of a failed equality (or inequality) assertion, the values given
// in their debug form: "assertion `left == right` failed[: MESSAGE]\n  left:
// LEFT\n right: RIGHT".
std::string assertion_failed(std::string_view op, std::string_view left, std::string_view right,
                             std::string_view message = {});

[[noreturn]] void panic_assert_eq(std::string_view left, std::string_view right,
                                  std::string_view message = {});
[[noreturn]] void panic_assert_ne(std::string_view left, std::string_view right,
                                  std::string_view message = {});

}  // namespace korvane

// Propagates the error of a `Result` expression, else yields its value.
#define KV_TRY(...)                                                   \
  ({                                                                  \
    auto&& kv_try_result_ = (__VA_ARGS__);                            \
    if (!kv_try_result_.has_value())                                  \
      return ::std::unexpected(::std::move(kv_try_result_).error());  \
    ::std::move(kv_try_result_).value();                              \
  })

// In a function returning a `Result`: returns "Condition failed: `TEXT`" as
// an error when `cond` is false. TEXT is spelled as the check is documented,
// not derived from the C++ expression.
#define KV_ENSURE(cond, text)                                                        \
  do {                                                                               \
    if (!(cond))                                                                     \
      return ::std::unexpected(::korvane::Error(::korvane::condition_failed(text))); \
  } while (0)

// Elsewhere: throws "Condition failed: `TEXT`" as a `Panic`.
#define KV_CHECK(cond, text)                                           \
  do {                                                                 \
    if (!(cond)) ::korvane::panic_condition_failed(text);              \
  } while (0)

// Throws a `Panic` with a formatted message.
#define KV_PANIC(...) ::korvane::panic(::fmt::format(__VA_ARGS__))

// Error values and Result<T>: how every module of the service reports failure.
//
// An Error carries the fixed, lower-case English text that the service logs and answers with. Adding
// context writes "context: inner"; joining independent failures writes their texts separated by line
// breaks. A sentinel error has an identity that survives wrapping and joining, so a caller can recognise
// it (`err.Is(kSomeSentinel)`) however much context was added on the way up.
//
// Errors are small immutable values: copy them freely, from any thread.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::base {

class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}

  // An error with an identity of its own. Declare sentinels once, as constants, and compare with Is.
  static Error Sentinel(std::string text);

  const std::string& Text() const { return text_; }

  // True when this error is `sentinel` or was made from it by Wrap or Join.
  bool Is(const Error& sentinel) const;

  // "context: text", keeping the identities of this error.
  Error Wrap(std::string_view context) const;

  // "text: detail", keeping the identities of this error: a sentinel with the particulars of one case.
  Error WithDetail(std::string_view detail) const;

  // `text` with the identities of this error: a sentinel whose wording varies from case to case.
  Error WithText(std::string text) const;

  friend Error Join(std::span<const Error> errors);

 private:
  std::string text_;
  std::vector<std::uint64_t> identities_;
};

// "context: inner", the usual way of adding context.
inline Error Wrap(std::string_view context, const Error& inner) { return inner.Wrap(context); }

// The texts of `errors` separated by line breaks, with all their identities. `errors` must not be empty.
Error Join(std::span<const Error> errors);

// Formats an error text: Errorf("unsupported url scheme {}", scheme).
template <class... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

// The outcome of an operation that can fail: a T, or the Error that says why not. It is a std::expected
// that cannot be ignored: discarding a returned Result is a compile error (warnings are errors), so every
// failure is either handled, propagated or explicitly dropped with `(void)` and a comment saying why.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(std::expected<T, Error> base) : std::expected<T, Error>(std::move(base)) {}  // NOLINT: implicit
};

// The failed outcome of any Result: `return Fail("host cannot be empty");`.
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> Fail(std::string text) { return Fail(Error(std::move(text))); }

}  // namespace platform::base

template <>
struct fmt::formatter<platform::base::Error> : fmt::formatter<std::string_view> {
  auto format(const platform::base::Error& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.Text(), ctx);
  }
};

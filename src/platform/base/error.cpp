/*
 * Builds new errors from old ones by composing a new text and copying the identity numbers along,
 * so matching depends on those numbers and not on the wording.
 */
#include "platform/base/error.hpp"

#include <algorithm>
#include <atomic>

namespace platform::base {

Error Error::Sentinel(std::string text) {
  static std::atomic<std::uint64_t> next_identity{1};
  Error error(std::move(text));
  error.identities_.push_back(next_identity.fetch_add(1, std::memory_order_relaxed));
  return error;
}

bool Error::Is(const Error& sentinel) const {
  // all_of is true for an empty list, so without this check every error would match a plain one.
  if (sentinel.identities_.empty()) return false;
  return std::ranges::all_of(sentinel.identities_, [this](std::uint64_t id) {
    return std::ranges::find(identities_, id) != identities_.end();
  });
}

Error Error::Wrap(std::string_view context) const {
  Error wrapped(fmt::format("{}: {}", context, text_));
  wrapped.identities_ = identities_;
  return wrapped;
}

Error Error::WithDetail(std::string_view detail) const {
  Error detailed(fmt::format("{}: {}", text_, detail));
  detailed.identities_ = identities_;
  return detailed;
}

Error Error::WithText(std::string text) const {
  Error error(std::move(text));
  error.identities_ = identities_;
  return error;
}

Error Join(std::span<const Error> errors) {
  Error joined{std::string()};
  for (const Error& error : errors) {
    // The address test marks the first element, so a leading empty text still gets its separator:
    // "" and "b" give "\nb".
    if (!joined.text_.empty() || &error != &errors.front()) joined.text_ += '\n';
    joined.text_ += error.text_;
    joined.identities_.insert(joined.identities_.end(), error.identities_.begin(), error.identities_.end());
  }
  return joined;
}

}  // namespace platform::base

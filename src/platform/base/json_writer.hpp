// A small JSON writer: members in the order written, no white space, strings escaped safely for HTML
// ("<", ">" and "&" as \u003c, \u003e and \u0026, U+2028 and U+2029 escaped, invalid UTF-8 replaced by
// U+FFFD), 32-bit floats as the shortest text that reads back to the same float. The gateway's documents
// and the log files are written with it.
//
// The writer does not check the structure: callers write keys, values, objects and arrays in a valid
// order. A value JSON cannot hold (a NaN or infinite float) is refused: nothing is written for it and the
// first such failure is kept in Failure, which the caller checks before using the text. One writer builds one
// document at a time and owns its text until Take; it is not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/error.hpp"

namespace platform::base {

// Appends `text` to `out` as a quoted JSON string: '"' and '\\' with a backslash; \n, \r, \t, \b, \f in
// their short forms; other control characters, '<', '>', '&', U+2028 and U+2029 as \u00XX (lower-case
// hex) or \u2028, \u2029; each byte that is not part of valid UTF-8 as \ufffd. Everything else, DEL and
// multi-byte characters included, is copied as it is.
void AppendJsonString(std::string& out, std::string_view text);

// Appends `value` to `out` as a JSON number: the fewest significant digits that read back as the same
// 32-bit float, in plain notation when the magnitude is 0 or in [1e-6, 1e21) ("0.1", "100000",
// "123456790", "-0"), otherwise in exponent notation with the sign and without leading zeros in the
// exponent ("1e-7", "1.5e+21"). NaN and infinities have no JSON form: nothing is appended and the error is
// "json: unsupported value: NaN", "json: unsupported value: +Inf" or "json: unsupported value: -Inf".
Result<void> AppendJsonFloat32(std::string& out, float value);

class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  // An object member's name; the next call writes its value.
  JsonWriter& Key(std::string_view key);
  JsonWriter& String(std::string_view value);
  JsonWriter& Int(std::int64_t value);
  JsonWriter& Uint(std::uint64_t value);
  // See AppendJsonFloat32; a NaN or infinity writes nothing and is kept in Failure.
  JsonWriter& Float32(float value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();
  // Already-serialised JSON, written as it is.
  JsonWriter& Raw(std::string_view json);

  const std::string& Text() const { return out_; }
  // The first value refused since the writer started its document, or nullptr; when set, the text is not
  // valid.
  const Error* Failure() const { return failure_.get(); }
  // The document's text; the writer is empty afterwards (no failure either) and may start the next one.
  std::string Take() {
    std::string text = std::move(out_);
    out_.clear();
    need_comma_ = false;
    failure_.reset();
    return text;
  }

 private:
  // The comma logic, in one place for every kind of element: a method that writes a key, a value or the
  // start of a container calls Separate first, which writes the comma after a previous sibling and notes
  // that the next sibling needs one. Key, BeginObject and BeginArray then clear need_comma_, as what
  // follows them comes first; EndObject and EndArray set it, as the closed container was a value.
  void Separate();

  std::string out_;
  bool need_comma_ = false;
  // Held by pointer: an optional<Error> member trips g++ 12's maybe-uninitialized false positive at -O2.
  std::unique_ptr<Error> failure_;
};

}  // namespace platform::base

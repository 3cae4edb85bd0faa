// The JSON writer: a document built from the input (objects, arrays, strings of any bytes, integers,
// 32-bit floats, booleans, null) parses as JSON (nlohmann-json) and reads back as what was written, with
// every byte outside valid UTF-8 read as U+FFFD and no raw "<", ">" or "&" in the text.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_check.hpp"
#include "fuzz_targets.hpp"
#include "platform/base/json_writer.hpp"
#include "reference.hpp"

namespace qel::fuzz {
namespace {

// The length of the valid, shortest-form UTF-8 sequence at the start of `s`, or 0.
std::size_t ValidSequence(std::string_view s) {
  const auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char first = byte(0);
  if (first < 0x80) return 1;
  std::size_t size = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;  // the range of the second byte
  if (first >= 0xC2 && first <= 0xDF) {
    size = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    size = 3;
    if (first == 0xE0) low = 0xA0;   // overlong
    if (first == 0xED) high = 0x9F;  // surrogates
  } else if (first >= 0xF0 && first <= 0xF4) {
    size = 4;
    if (first == 0xF0) low = 0x90;   // overlong
    if (first == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < size || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < size; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return size;
}

// `s` with each byte outside valid UTF-8 replaced by U+FFFD.
std::string Sanitized(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    const std::size_t size = ValidSequence(s);
    if (size == 0) {
      out += "\xEF\xBF\xBD";
      s.remove_prefix(1);
    } else {
      out += s.substr(0, size);
      s.remove_prefix(size);
    }
  }
  return out;
}

// Reads the input as a recipe for a document: writes it and returns what it should read back as.
class Builder {
 public:
  explicit Builder(std::string_view data) : data_(data) {}

  nlohmann::json Value(int depth) {
    switch (TakeByte(data_) % (depth > 8 ? 6 : 8)) {
      case 0: {
        const std::string text = Text();
        writer_.String(text);
        return Sanitized(text);
      }
      case 1: {
        std::int64_t value = 0;
        Take(&value, sizeof value);
        writer_.Int(value);
        return value;
      }
      case 2: {
        std::uint64_t value = 0;
        Take(&value, sizeof value);
        writer_.Uint(value);
        return value;
      }
      case 3: {
        float value = 0;
        Take(&value, sizeof value);
        if (!std::isfinite(value)) value = 0.5f;
        writer_.Float32(value);
        return nlohmann::json(static_cast<double>(value));
      }
      case 4:
        writer_.Bool(true);
        return true;
      case 5:
        writer_.Null();
        return nullptr;
      case 6: {
        nlohmann::json object = nlohmann::json::object();
        writer_.BeginObject();
        for (int count = TakeByte(data_) % 5; count > 0 && !data_.empty(); --count) {
          const std::string key = Text();
          writer_.Key(key);
          nlohmann::json value = Value(depth + 1);
          // A repeated key: JSON readers keep the last value, as nlohmann does.
          object[Sanitized(key)] = std::move(value);
        }
        writer_.EndObject();
        return object;
      }
      default: {
        nlohmann::json array = nlohmann::json::array();
        writer_.BeginArray();
        for (int count = TakeByte(data_) % 5; count > 0 && !data_.empty(); --count) {
          array.push_back(Value(depth + 1));
        }
        writer_.EndArray();
        return array;
      }
    }
  }

  platform::base::JsonWriter& Writer() { return writer_; }

 private:
  std::string Text() {
    const std::size_t size = std::min<std::size_t>(TakeByte(data_) % 24, data_.size());
    std::string text(data_.substr(0, size));
    data_.remove_prefix(size);
    return text;
  }

  void Take(void* value, std::size_t size) {
    const std::size_t count = std::min(size, data_.size());
    std::memcpy(value, data_.data(), count);
    data_.remove_prefix(count);
  }

  std::string_view data_;
  platform::base::JsonWriter writer_;
};

// Whether `read` (parsed from the writer's text) equals `expected`; floats compare as 32-bit floats.
bool SameDocument(const nlohmann::json& read, const nlohmann::json& expected) {
  if (expected.is_number_float()) {
    if (!read.is_number()) return false;
    return static_cast<float>(read.get<double>()) == static_cast<float>(expected.get<double>());
  }
  if (expected.is_object()) {
    if (!read.is_object() || read.size() != expected.size()) return false;
    for (const auto& [key, value] : expected.items()) {
      if (!read.contains(key) || !SameDocument(read.at(key), value)) return false;
    }
    return true;
  }
  if (expected.is_array()) {
    if (!read.is_array() || read.size() != expected.size()) return false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (!SameDocument(read[i], expected[i])) return false;
    }
    return true;
  }
  return read == expected;
}

// One float alone: the shortest text that reads back to the same bits, in plain notation in
// [1e-6, 1e21).
void CheckFloat(float value) {
  std::string text;
  const platform::base::Result<void> written = platform::base::AppendJsonFloat32(text, value);
  if (!std::isfinite(value)) {
    QEL_FUZZ_CHECK(!written && text.empty(), text);
    return;
  }
  QEL_FUZZ_CHECK(written.has_value(), written.error().Text());
  const float read = std::strtof(text.c_str(), nullptr);
  QEL_FUZZ_CHECK(std::bit_cast<std::uint32_t>(read) == std::bit_cast<std::uint32_t>(value), text);
  const float magnitude = std::fabs(value);
  const bool plain = magnitude == 0 || (magnitude >= 1e-6f && magnitude < 1e21f);
  QEL_FUZZ_CHECK(plain == (text.find('e') == std::string::npos), text);
  QEL_FUZZ_CHECK(nlohmann::json::accept(text), text);
}

}  // namespace

void FuzzJsonWriter(std::string_view data) {
  if (data.size() >= sizeof(float)) {
    float value = 0;
    std::memcpy(&value, data.data(), sizeof value);
    CheckFloat(value);
  }

  std::string quoted;
  platform::base::AppendJsonString(quoted, data);
  QEL_FUZZ_CHECK(quoted.find_first_of("<>&") == std::string::npos, quoted);
  const nlohmann::json string = nlohmann::json::parse(quoted, nullptr, false);
  QEL_FUZZ_CHECK(string.is_string() && string.get<std::string>() == Sanitized(data), quoted);

  Builder builder(data);
  const nlohmann::json expected = builder.Value(0);
  const std::string text = builder.Writer().Take();
  QEL_FUZZ_CHECK(text.find_first_of("<>&") == std::string::npos, text);
  const nlohmann::json read = nlohmann::json::parse(text, nullptr, false);
  QEL_FUZZ_CHECK(!read.is_discarded(), text);
  QEL_FUZZ_CHECK(SameDocument(read, expected), text + " expected " + expected.dump());
}

}  // namespace qel::fuzz

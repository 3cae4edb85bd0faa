// The two small YAML files read at start-up besides the configuration. The first byte chooses:
//   - the feature-toggle file, written to a real file and read by FeatureToggles::New: accepted exactly
//     when the tree has the documented shape (top level and every entry null or a mapping, every value a
//     boolean or one of the older spellings), and then every toggle of "features" reads back its value
//     while any other name is on;
//   - an enumeration file, parsed strictly from text and from a source delivered in pieces (the same
//     outcome), read through the loader with an in-memory reader (the same outcome as Parse and Validate,
//     and the documented error when none loads), validated by the stated rules in their order, and every
//     accepted key one the record knows.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "fuzz_logging.hpp"
#include "fuzz_targets.hpp"
#include "platform/amqp/enumeration_files/enumeration.hpp"
#include "platform/amqp/enumeration_files/reader.hpp"
#include "platform/base/byte_source.hpp"
#include "platform/config/yaml.hpp"
#include "reference.hpp"
#include "service/featuretoggle/featuretoggle.hpp"

namespace qel::fuzz {
namespace {

using platform::base::Result;
using platform::config::Node;
namespace enumeration_files = platform::amqp::enumeration_files;

// A file that lives as long as the process, rewritten for every input: FeatureToggles reads only paths.
class ScratchFile {
 public:
  ScratchFile() {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/qel_fuzz_toggles_XXXXXX";
    fd_ = ::mkstemp(path_.data());
    QEL_FUZZ_CHECK(fd_ >= 0, path_);
  }
  ~ScratchFile() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& Write(std::string_view data) {
    QEL_FUZZ_CHECK(::ftruncate(fd_, 0) == 0, path_);
    std::size_t written = 0;
    while (written < data.size()) {
      const ssize_t n =
          ::pwrite(fd_, data.data() + written, data.size() - written, static_cast<off_t>(written));
      QEL_FUZZ_CHECK(n > 0, path_);
      written += static_cast<std::size_t>(n);
    }
    return path_;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// The documented reading of a toggle's value.
std::optional<bool> ReferenceToggle(const Node& value) {
  if (value.kind != Node::Kind::kScalar) return std::nullopt;
  if (value.type == Node::Type::kBool) return value.bool_value;
  if (value.type != Node::Type::kText) return std::nullopt;
  static constexpr std::string_view kOn[] = {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON"};
  static constexpr std::string_view kOff[] = {"n", "N", "no", "No", "NO", "off", "Off", "OFF"};
  if (std::ranges::find(kOn, value.text) != std::end(kOn)) return true;
  if (std::ranges::find(kOff, value.text) != std::end(kOff)) return false;
  return std::nullopt;
}

bool NullOrMapping(const Node& node) {
  return node.kind == Node::Kind::kNull || node.kind == Node::Kind::kMapping;
}

void CheckToggles(std::string_view data) {
  static ScratchFile file;
  const Result<featuretoggle::FeatureToggles> toggles = featuretoggle::FeatureToggles::New(file.Write(data));
  const Result<Node> tree = platform::config::ParseYaml(data);
  if (!tree) {
    QEL_FUZZ_CHECK(!toggles && toggles.error().Text() == tree.error().Text(), Printable(data));
    return;
  }
  bool shaped = NullOrMapping(*tree);
  for (const auto& [key, section] : tree->members) {
    shaped = shaped && NullOrMapping(section);
    for (const auto& [name, value] : section.members) shaped = shaped && ReferenceToggle(value).has_value();
  }
  QEL_FUZZ_CHECK(toggles.has_value() == shaped, Printable(data));
  if (!toggles) {
    const std::string& text = toggles.error().Text();
    QEL_FUZZ_CHECK(
        text.starts_with("expected a mapping at the top level, got ") || text.starts_with("entry \""), text);
    return;
  }
  const Node* features = tree->Find("features");
  if (features != nullptr) {
    for (const auto& [name, value] : features->members) {
      QEL_FUZZ_CHECK(toggles->IsEnabled(name) == *ReferenceToggle(value), Printable(data) + " " + name);
    }
  }
  // A name the toggle set does not hold is on.
  for (const std::string_view name : {"", "eventcontext", "openevents", "unknown toggle"}) {
    if (features == nullptr || features->Find(name) == nullptr)
      QEL_FUZZ_CHECK(toggles->IsEnabled(name), name);
  }
}

bool KnownKeys(const Node& node, std::initializer_list<std::string_view> keys) {
  return std::ranges::all_of(node.members, [&](const auto& member) {
    return std::ranges::find(keys, std::string_view(member.first)) != keys.end();
  });
}

// Every key of an accepted field (and of its sub-fields and enumeration values) is one the record knows.
void CheckFieldKeys(const Node& fields, std::string_view data) {
  for (const Node& field : fields.items) {
    QEL_FUZZ_CHECK(KnownKeys(field, {"name", "type", "description", "fields", "enum", "metadata"}),
                   Printable(data));
    if (const Node* sub_fields = field.Find("fields")) CheckFieldKeys(*sub_fields, data);
    if (const Node* values = field.Find("enum")) {
      for (const Node& value : values->items)
        QEL_FUZZ_CHECK(KnownKeys(value, {"name", "value"}), Printable(data));
    }
  }
}

std::string ExpectedValidationError(const enumeration_files::EnumerationV1& enumeration) {
  if (enumeration.version != "1.0.0") return "validation failure, only version 1.0.0 is supported";
  if (enumeration.header.identifier.empty()) return "validation failure, identifier missing";
  if (enumeration.header.rolling_stock.empty()) return "validation failure, rollingstock missing";
  if (enumeration.header.version.empty()) return "validation failure, version metadata missing";
  return "";
}

void CheckEnumeration(std::string_view data, std::size_t chunk) {
  const Result<enumeration_files::EnumerationV1> parsed = enumeration_files::Parse(data);
  platform::base::StringSource source(data, chunk);
  const Result<enumeration_files::EnumerationV1> streamed = enumeration_files::Parse(source);
  QEL_FUZZ_CHECK(streamed.has_value() == parsed.has_value(), Printable(data));

  enumeration_files::EnumerationFilesReader reader{
      .reader = [data](const std::string&) -> Result<std::unique_ptr<platform::base::ByteSource>> {
        return std::make_unique<platform::base::StringSource>(data);
      }};
  const Result<enumeration_files::EnumerationV1> read = reader.ReadFile("/enumerations/file.yml");
  const enumeration_files::Enumerations listed{
      .base_directory = "/enumerations",
      .files = {{.name = "file.yml", .qel_type = "counters", .frequency = {}},
                {.name = "other.yml", .qel_type = "measurements", .frequency = {}}}};
  const auto counters = reader.RetrieveByType(listed, enumeration_files::kCounters);
  QEL_FUZZ_CHECK(counters.has_value() == read.has_value(), Printable(data));
  if (!counters) {
    QEL_FUZZ_CHECK(counters.error().Text() == "no valid enumeration files of type counters were found",
                   counters.error().Text());
  }

  if (!parsed) {
    const std::string& text = parsed.error().Text();
    QEL_FUZZ_CHECK(text.starts_with("unmarshalling error: "), text);
    QEL_FUZZ_CHECK(streamed.error().Text() == text, streamed.error().Text());
    QEL_FUZZ_CHECK(!read && read.error().Text() == text, Printable(data));
    return;
  }
  const Result<void> valid = enumeration_files::Validate(*parsed);
  const std::string expected_error = ExpectedValidationError(*parsed);
  QEL_FUZZ_CHECK(valid.has_value() == expected_error.empty(), Printable(data));
  QEL_FUZZ_CHECK(read.has_value() == valid.has_value(), Printable(data));
  if (!valid) {
    QEL_FUZZ_CHECK(valid.error().Text() == expected_error, valid.error().Text());
    QEL_FUZZ_CHECK(read.error().Text() == expected_error, read.error().Text());
  } else {
    QEL_FUZZ_CHECK(counters->size() == 1 && (*counters)[0].header.identifier == parsed->header.identifier,
                   Printable(data));
  }
  QEL_FUZZ_CHECK(streamed->fields.size() == parsed->fields.size() && streamed->version == parsed->version,
                 Printable(data));

  // Strict decoding: whatever was accepted holds only known keys.
  const Result<Node> tree = platform::config::ParseYaml(data);
  QEL_FUZZ_CHECK(tree.has_value(), Printable(data));
  QEL_FUZZ_CHECK(KnownKeys(*tree, {"version", "header", "metadata", "fields"}), Printable(data));
  if (const Node* header = tree->Find("header")) {
    QEL_FUZZ_CHECK(KnownKeys(*header, {"identifier", "rollingstock", "version"}), Printable(data));
  }
  if (const Node* fields = tree->Find("fields")) CheckFieldKeys(*fields, data);
  for (const enumeration_files::Field& field : parsed->fields) {
    const std::string text = enumeration_files::FieldText(field);
    QEL_FUZZ_CHECK(text.starts_with("{" + field.name + " " + field.type + " ") && text.ends_with("}"), text);
  }
}

}  // namespace

void FuzzTogglesEnumeration(std::string_view data) {
  QuietLogging();
  const std::uint8_t mode = TakeByte(data);
  if (mode % 2 == 0) {
    CheckToggles(data);
  } else {
    CheckEnumeration(data, mode / 2 % 32);
  }
}

}  // namespace qel::fuzz

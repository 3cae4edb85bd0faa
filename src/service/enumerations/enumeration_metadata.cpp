/*
 * Loads the ordered names and the version of the measurement enumeration. Both loaders select a
 * file with FilterFunc but query the source separately: one decodes the file's content, the other
 * searches its name part. LoadEnumerationMetadata runs both and puts context in front of their
 * errors, and Complete turns the outcome into a single result.
 */
#include "service/enumerations/enumeration_metadata.hpp"

#include <fmt/format.h>

#include <array>
#include <regex>
#include <utility>

#include "platform/base/file.hpp"
#include "platform/config/tree.hpp"
#include "platform/config/yaml.hpp"

namespace qel::enumerations {

using platform::base::Error;
using platform::base::Fail;
using platform::base::Result;
using platform::config::Node;

// Both loaders pass this same function, so a change here affects the choice of names and version
// alike. The comparisons are case-sensitive.
bool FilterFunc(const masterdata::Entry& entry) {
  return entry.suffix == "yaml" && entry.name.find(kEnumerationFileName) != std::string::npos;
}

EnumerationMetadata LoadEnumerationMetadata(const masterdata::MasterDataSource& source) {
  EnumerationMetadata metadata{.names = LoadEnumerationEntries(source),
                               .version = LoadEnumerationVersion(source)};
  if (!metadata.names) metadata.names = Fail(metadata.names.error().Wrap("failed to load enumeration file"));
  if (!metadata.version) {
    metadata.version = Fail(metadata.version.error().Wrap("failed to read enumeration version"));
  }
  return metadata;
}

Result<void> Complete(const EnumerationMetadata& metadata) {
  std::vector<Error> errors;
  if (!metadata.names) errors.push_back(metadata.names.error());
  if (!metadata.version) errors.push_back(metadata.version.error());
  if (!errors.empty()) return Fail(platform::base::Join(errors));
  return {};
}

Result<std::vector<std::string>> LoadEnumerationEntries(const masterdata::MasterDataSource& source) {
  auto file = source.RetrieveData(FilterFunc);
  if (!file) return Fail(file.error());
  return ReadEnumerationData(**file);  // the file is closed when `file` goes out of scope
}

Result<std::string> LoadEnumerationVersion(const masterdata::MasterDataSource& source) {
  auto entry = source.FindMatchingFile(FilterFunc);
  if (!entry) return Fail(entry.error());
  return ReadEnumerationVersion(entry->name);
}

Result<std::vector<std::string>> ReadEnumerationData(platform::base::ByteSource& source) {
  auto text = platform::base::ReadAll(source);
  if (!text) return Fail(text.error());
  auto document = platform::config::ParseYaml(*text);
  if (!document) return Fail(document.error());

  std::vector<std::string> names;
  // Tested before the sequence check because content with nothing but comments also parses to
  // null, and that counts as an empty list, not as a wrong shape.
  if (document->kind == Node::Kind::kNull) return names;  // an empty file
  if (document->kind != Node::Kind::kSequence) {
    return Fail(
        fmt::format("cannot unmarshal {} into a list of names", platform::config::Describe(*document)));
  }
  names.reserve(document->items.size());
  // A name's index is its position in the measurement data, so order and duplicates are kept and a
  // null element adds an empty name. Skipping it would shift the names after it: "- A", "-", "- Z"
  // must leave Z at index 2. One nested element fails the whole list.
  for (Node& item : document->items) {
    switch (item.kind) {
      case Node::Kind::kNull:
        names.emplace_back();
        break;
      case Node::Kind::kScalar:
        names.push_back(std::move(item.text));  // the literal text, whatever type it resolved to
        break;
      default:
        return Fail(
            fmt::format("cannot unmarshal {} into a list of names", platform::config::Describe(item)));
    }
  }
  return names;
}

Result<std::string> ReadEnumerationVersion(std::string_view text) {
  // Static, so the pattern is compiled once, on the first call. Digits are needed on both sides of
  // the full stop: in "a1.b2.3c" the "1." is passed over and "2.3" matches.
  static const std::regex kVersion("[0-9]+\\.[0-9]+");
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_search(text.begin(), text.end(), match, kVersion)) {
    return Fail("enumeration version could not be retrieved from string");
  }
  // The match refers to the characters of `text`; str() copies them, so the result does not depend
  // on the caller's buffer.
  return match.str();
}

}  // namespace qel::enumerations

/*
 * Turns the configured file list into parsed enumerations, one type at a time.
 * LoadEnumerationFiles asks RetrieveByType for each type; that filters the entries, joins their
 * paths and passes each to ReadFile, which opens, parses and validates. Failures of single files
 * end in the log, and only a type left with no file at all becomes an error for the caller.
 */
#include "platform/amqp/enumeration_files/reader.hpp"

#include "platform/amqp/enumeration_files/path.hpp"
#include "platform/base/file.hpp"
#include "platform/logging/log.hpp"

namespace platform::amqp::enumeration_files {

using base::Fail;
using base::Result;

namespace {

Result<std::unique_ptr<base::ByteSource>> OpenFileForReading(const std::string& path) {
  Result<std::unique_ptr<base::FileSource>> file = base::OpenFile(path);
  if (!file) return Fail(file.error());
  // The result types differ, so the pointer is unwrapped and converted to its base type, passing
  // ownership to the caller.
  return std::unique_ptr<base::ByteSource>(std::move(*file));
}

}  // namespace

Result<std::vector<EnumerationV1>> EnumerationFilesReader::RetrieveByType(const Enumerations& enumerations,
                                                                          std::string_view type) const {
  std::vector<EnumerationV1> files;
  for (const File& entry : enumerations.files) {
    if (entry.qel_type != type) continue;
    Result<EnumerationV1> file = ReadFile(JoinPath(enumerations.base_directory, entry.name));
    if (!file) {
      logging::WithError(file.error()).Error("failed to read file '{}'", entry.name);
      continue;
    }
    files.push_back(std::move(*file));
  }
  // The causes have been logged above, so this error names only the type.
  if (files.empty()) return Fail(base::Errorf("no valid enumeration files of type {} were found", type));
  return files;
}

Result<EnumerationV1> EnumerationFilesReader::ReadFile(const std::string& path) const {
  // `reader` must hold a function: calling an empty std::function throws.
  Result<std::unique_ptr<base::ByteSource>> source = reader(path);
  if (!source) return Fail(source.error());
  // `source` owns the stream until this function returns, so it outlives the parsing.
  Result<EnumerationV1> file = Parse(**source);
  if (!file) return file;
  if (Result<void> valid = Validate(*file); !valid) return Fail(valid.error());
  return file;
}

EnumerationFilesReader NewEnumerationFilesReader() { return EnumerationFilesReader{OpenFileForReading}; }

LoadedEnumerationFiles LoadEnumerationFiles(const Enumerations& enumerations) {
  const EnumerationFilesReader reader = NewEnumerationFilesReader();
  LoadedEnumerationFiles loaded;
  std::vector<base::Error> errors;
  if (auto files = reader.RetrieveByType(enumerations, kMeasurements)) {
    loaded.measurements = std::move(*files);
  } else {
    // Recorded rather than returned, so that the counters are still tried.
    errors.push_back(files.error().Wrap("failed to parse enumeration files for measurements"));
  }
  if (auto files = reader.RetrieveByType(enumerations, kCounters)) {
    loaded.counters = std::move(*files);
  } else {
    errors.push_back(files.error().Wrap("failed to parse enumeration files for counters"));
  }
  if (!errors.empty()) loaded.error = base::Join(errors);
  return loaded;
}

}  // namespace platform::amqp::enumeration_files

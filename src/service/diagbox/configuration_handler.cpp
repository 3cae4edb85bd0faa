/*
 * Answers a version report with a configuration file or an empty reply, and keeps the reported
 * versions for other readers. A request passes through parsing, mapping to a file name part,
 * loading and version extraction, and a failure at any of these ends it with an error answer. Only
 * after all of them does Remember store the versions, under the mutex that the two getters also
 * take. The remaining members are const, so request threads use them without a lock.
 */
#include "service/diagbox/configuration_handler.hpp"

#include <utility>

#include "platform/base/file.hpp"
#include "platform/logging/log.hpp"
#include "platform/rollingstock/rollingstock.hpp"
#include "service/diagbox/xml_version.hpp"
#include "service/outputs/error_response.hpp"

namespace qel::diagbox {

namespace base = platform::base;
namespace http = platform::http;
namespace logging = platform::logging;

namespace {
// Stands in both for a version never reported and for one reported as empty.
constexpr std::string_view kUnknown = "unknown";
constexpr std::string_view kConfigurationSuffix = "xml";
}  // namespace

ConfigurationHandler::ConfigurationHandler(
    std::shared_ptr<const masterdata::MasterDataReader> master_data_reader, bool prevent_updates,
    SubtypeFunction train_subtype)
    : master_data_reader_(std::move(master_data_reader)),
      prevent_updates_(prevent_updates),
      train_subtype_(std::move(train_subtype)) {}

ConfigurationHandler::SubtypeFunction ConfigurationHandler::DefaultTrainSubtype() {
  return [] { return platform::rollingstock::GetRollingStockTrainSubType(); };
}

void ConfigurationHandler::ServeHttp(http::ResponseWriter& writer, http::Request& request) {
  if (request.Method() == "OPTIONS") {
    writer.WriteHeader(200);
    return;
  }

  base::Result<ConfigurationRequest> parsed = ParseRequestBody(request.Body());
  if (!parsed) {
    logging::WithError(parsed.error()).Warn("failed to parse body");
    outputs::ErrorResponse(writer, 400, "Unable to parse request");
    return;
  }

  // The subtype is fetched only after the request has parsed. An empty result means there is no
  // file name part for this pair of type and subtype.
  const std::string name_part = MapToFilename(*parsed, train_subtype_());
  if (name_part.empty()) {
    logging::Error("Unable to map \"{}\" to a masterdata filename", FormatRequest(*parsed));
    outputs::ErrorResponse(writer, 500, "Unable to determine configuration file");
    return;
  }

  // LoadFile has already logged the cause of a failure, so the branch below only answers.
  base::Result<LoadedFile> file = LoadFile(name_part);
  if (!file) {
    outputs::ErrorResponse(writer, 500, "Unable to load configuration file");
    return;
  }

  // Must stay behind the load, so that a failed request leaves the earlier versions in place, and
  // ahead of the early return below, so that versions are stored even when no file is sent.
  Remember(*parsed);
  logging::Info("Remote system has version {} for {}", parsed->current_version, parsed->configuration_type);
  logging::Info("Local repository has version {} for {}", file->version, file->root_name);

  writer.WriteHeader(200);
  // The versions are compared as text and only for equality: a Diagbox at 3.2 is sent a file at
  // 3.1 just as one at 3.0 is.
  if (file->version == parsed->current_version || prevent_updates_) return;
  // Status 200 has been written by now, so a failed write can only be logged.
  if (base::Result<void> written = writer.Write(file->data); !written) {
    logging::WithError(written.error()).Error("Unable to write response body");
  }
}

base::Result<ConfigurationHandler::LoadedFile> ConfigurationHandler::LoadFile(
    const std::string& name_part) const {
  // The file name comes from the master-data listing; the request only chooses among fixed name parts.
  const masterdata::Filter filter = [&name_part](const masterdata::Entry& entry) {
    return entry.name == name_part && entry.suffix == kConfigurationSuffix;
  };
  base::Result<std::unique_ptr<base::ByteSource>> opened = master_data_reader_->RetrieveData(filter);
  if (!opened) {
    logging::WithError(opened.error()).Error("unable to retrieve config from masterdata");
    return base::Fail(opened.error());
  }
  base::Result<std::string> data = base::ReadAll(**opened);
  // Destroys the source as soon as it is read, also when reading failed, rather than keeping it
  // through the version extraction.
  opened->reset();
  if (!data) {
    logging::WithError(data.error()).Error("unable to load config data");
    return base::Fail(data.error());
  }
  base::Result<XmlVersion> version = ExtractVersion(*data);
  if (!version) {
    logging::WithError(version.error()).Warn("Unable to extract version from file in masterdata");
    return base::Fail(version.error());
  }
  return LoadedFile{std::move(*data), std::move(version->root_name), std::move(version->version)};
}

void ConfigurationHandler::Remember(const ConfigurationRequest& request) {
  base::MutexLock lock(lock_);
  // Versions are kept per type, but there is one software version, so the latest request sets it
  // whatever its type.
  configuration_version_[request.configuration_type] = request.current_version;
  software_version_ = request.software_version;
}

// Each getter locks for itself, so a request may change the versions between a call to this one
// and a call to GetSoftwareVersion.
std::string ConfigurationHandler::GetConfigurationVersion(std::string_view configuration_type) const {
  base::MutexLock lock(lock_);
  const auto it = configuration_version_.find(std::string(configuration_type));
  if (it == configuration_version_.end() || it->second.empty()) return std::string(kUnknown);
  return it->second;
}

std::string ConfigurationHandler::GetSoftwareVersion() const {
  base::MutexLock lock(lock_);
  return software_version_.empty() ? std::string(kUnknown) : software_version_;
}

}  // namespace qel::diagbox

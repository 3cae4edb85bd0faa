// ConfigurationHandler: answers the Diagbox's POST /configuration. The Diagbox names one configuration
// type and the version it has; the handler selects the current master-data file for that type and the
// train's subtype, reads the file's version from its root element and answers with the file when the
// versions differ (and updates are not prevented), else with an empty 200. It remembers the versions the
// Diagbox reported, which the senders put into the device part of their messages.
//
// Answers: OPTIONS 200 at once; 400 {"error":"[ERROR] Unable to parse request"} for a malformed line; 500
// "Unable to determine configuration file" for a subtype without files; 500 "Unable to load configuration
// file" when the file is missing, unreadable or not XML. Only requests that got a file change the
// remembered versions.
//
// Ownership and threads: start-up creates one handler and shares it with the HTTP server and the senders.
// ServeHttp runs on HTTP request threads, possibly several at once; the two getters run on any thread.
// The remembered versions are guarded by one mutex, held only to copy or store them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/base/mutex.hpp"
#include "platform/http/handler.hpp"
#include "service/diagbox/configuration_request.hpp"
#include "service/diagbox/configuration_version_reader.hpp"
#include "service/masterdata/master_data_reader.hpp"

namespace qel::diagbox {

class ConfigurationHandler final : public platform::http::Handler, public ConfigurationVersionReader {
 public:
  // The train's subtype, read at every request (the platform's train identity by default).
  using SubtypeFunction = std::function<std::string()>;

  ConfigurationHandler(std::shared_ptr<const masterdata::MasterDataReader> master_data_reader,
                       bool prevent_updates, SubtypeFunction train_subtype = DefaultTrainSubtype());

  void ServeHttp(platform::http::ResponseWriter& writer, platform::http::Request& request) override;

  std::string GetConfigurationVersion(std::string_view configuration_type) const override EXCLUDES(lock_);
  std::string GetSoftwareVersion() const override EXCLUDES(lock_);

 private:
  static SubtypeFunction DefaultTrainSubtype();

  // Opens, reads and versions the file for `name_part`; every failure is logged here.
  struct LoadedFile {
    std::string data;
    std::string root_name;
    std::string version;
  };
  platform::base::Result<LoadedFile> LoadFile(const std::string& name_part) const;
  void Remember(const ConfigurationRequest& request) EXCLUDES(lock_);

  const std::shared_ptr<const masterdata::MasterDataReader> master_data_reader_;
  const bool prevent_updates_;
  const SubtypeFunction train_subtype_;

  mutable platform::base::Mutex lock_;
  std::string software_version_ GUARDED_BY(lock_);
  std::unordered_map<std::string, std::string> configuration_version_ GUARDED_BY(lock_);
};

}  // namespace qel::diagbox

#include "app/check_config.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "app/configuration.hpp"
#include "platform/amqp/enumeration_files/path.hpp"
#include "platform/amqp/enumeration_files/reader.hpp"
#include "platform/base/system_error.hpp"
#include "platform/chainmonitoring/name.hpp"
#include "platform/chainmonitoring/registry.hpp"
#include "service/enumerations/enumeration_metadata.hpp"
#include "service/masterdata/master_data_source.hpp"

namespace qel::app {
namespace {

namespace base = platform::base;
namespace enumeration_files = platform::amqp::enumeration_files;

// One line of the report.
struct Check {
  std::string what;
  std::optional<std::string> problem;  // the error text; none: ok
  std::string found;                   // shown after "ok" in parentheses when not empty
  bool fatal = false;                  // start-up would stop on it; otherwise the service runs without it
};

// The report under construction. Fatal problems are those on which start-up stops (the configuration,
// the clients); every other problem leaves a service that starts without the part concerned, as start-up
// logs it and goes on.
class Report {
 public:
  void Ok(std::string what, std::string found = {}) {
    checks_.push_back({std::move(what), std::nullopt, std::move(found)});
  }
  void Fatal(std::string what, const base::Error& error) { Add(std::move(what), error, true); }
  void Problem(std::string what, const base::Error& error) { Add(std::move(what), error, false); }
  void Add(std::string what, const base::Result<void>& result, std::string found = {}) {
    if (result) {
      Ok(std::move(what), std::move(found));
    } else {
      Problem(std::move(what), result.error());
    }
  }

  int Print(std::ostream& out) const {
    std::size_t fatal = 0;
    std::size_t degraded = 0;
    for (const Check& check : checks_) {
      out << check.what << ": ";
      if (!check.problem) {
        out << "ok";
        if (!check.found.empty()) out << " (" << check.found << ")";
      } else if (check.fatal) {
        ++fatal;
        out << *check.problem;
      } else {
        ++degraded;
        out << *check.problem << " (the service starts without it)";
      }
      out << '\n';
    }
    if (fatal > 0) {
      out << "configuration check failed: " << Count(fatal + degraded, "problem") << '\n';
    } else if (degraded > 0) {
      out << "configuration check passed with " << Count(degraded, "problem")
          << ": the service would start\n";
    } else {
      out << "configuration check passed: the service would start\n";
    }
    out.flush();
    return fatal == 0 ? 0 : 1;
  }

 private:
  static std::string Count(std::size_t count, std::string_view noun) {
    return fmt::format("{} {}{}", count, noun, count == 1 ? "" : "s");
  }

  void Add(std::string what, const base::Error& error, bool fatal) {
    // A joined error keeps to the one line of its check.
    std::string text = error.Text();
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) {
      text.replace(at, 1, "; ");
    }
    checks_.push_back({std::move(what), std::move(text), {}, fatal});
  }

  std::vector<Check> checks_;
};

std::string OnOff(bool on) { return on ? "enabled" : "disabled"; }

// A directory the service writes files into: it exists and the service's user may create files in it.
base::Result<void> CheckWritableDirectory(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return base::Fail(base::SystemError("stat", path, errno));
  if (!S_ISDIR(status.st_mode)) return base::Fail(base::Errorf("{} is not a directory", path));
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return base::Fail(base::SystemError("access", path, errno));
  }
  return {};
}

// A log file: its directory is writable, and the file itself when it exists already.
base::Result<void> CheckLogFile(const std::string& file_name) {
  if (file_name.empty()) return base::Fail("no file name");
  std::string directory = std::filesystem::path(file_name).parent_path().string();
  if (directory.empty()) directory = ".";
  if (auto writable = CheckWritableDirectory(directory); !writable) return writable;
  if (::faccessat(AT_FDCWD, file_name.c_str(), F_OK, AT_EACCESS) == 0 &&
      ::faccessat(AT_FDCWD, file_name.c_str(), W_OK, AT_EACCESS) != 0) {
    return base::Fail(base::SystemError("access", file_name, errno));
  }
  return {};
}

// A directory that can be listed, or the reason why not.
base::Result<void> CheckListableDirectory(const std::string& path) {
  DIR* directory = ::opendir(path.c_str());
  if (directory == nullptr) return base::Fail(base::SystemError("open", path, errno));
  ::closedir(directory);
  return {};
}

// Reports the clients and returns whether the AMQP client would run, which decides whether the
// enumeration files are checked: also when the service would not start for the VX client, so that the
// report lists every problem.
bool CheckClients(const config::ServiceConfig& config, Report& report) {
  const base::Result<config::EnabledClients> clients = ValidateClients(config);
  if (!clients) {
    report.Fatal("clients", clients.error());
    return config::ValidateAmqpClient(config).value_or(false);
  }
  report.Ok("clients", "AMQP " + OnOff(clients->amqp_enabled) + ", VX " + OnOff(clients->vx_enabled));
  return clients->amqp_enabled;
}

void CheckFeatureToggles(const config::ServiceConfig& config, Report& report) {
  const std::string& path = config.features.toggles_config_file_location;
  if (path.empty()) {
    report.Ok("feature toggles", "none configured: every feature on");
    return;
  }
  auto toggles = LoadFeatureToggles(config);
  report.Add("feature toggles " + path, toggles ? base::Result<void>() : base::Fail(toggles.error()));
}

// Each listed file as start-up loads it, and each type the AMQP client needs.
void CheckEnumerationFiles(const config::ServiceConfig& config, bool amqp_enabled, Report& report) {
  if (!amqp_enabled) {
    report.Ok("enumeration files", "not used: AMQP client disabled");
    return;
  }
  const enumeration_files::EnumerationFilesReader reader = enumeration_files::NewEnumerationFilesReader();
  for (const enumeration_files::File& file : config.enumerations.files) {
    const std::string path = enumeration_files::JoinPath(config.enumerations.base_directory, file.name);
    auto loaded = reader.ReadFile(path);
    report.Add("enumeration file " + path, loaded ? base::Result<void>() : base::Fail(loaded.error()),
               file.qel_type);
  }
  for (std::string_view type : {enumeration_files::kMeasurements, enumeration_files::kCounters}) {
    const bool listed = std::ranges::any_of(
        config.enumerations.files, [type](const enumeration_files::File& f) { return f.qel_type == type; });
    if (!listed) {
      report.Problem(fmt::format("enumeration files of type {}", type),
                     base::Errorf("no valid enumeration files of type {} were found", type));
    }
  }
}

// The directories one by one, then the file of each type (name part and suffix) that would be selected
// now, and the measurement enumeration when measurements are on.
void CheckMasterData(const config::ServiceConfig& config, Report& report) {
  const std::vector<std::string>& paths = config.master_data.paths;
  if (paths.empty()) {
    report.Problem("master-data directories", base::Error("none configured"));
    return;
  }
  for (const std::string& path : paths) {
    const std::string what = "master-data directory " + path;
    if (auto listable = CheckListableDirectory(path); !listable) {
      report.Problem(what, listable.error());
      continue;
    }
    const std::size_t files = masterdata::NewMasterDataSource({path})->Entries().size();
    if (files == 0) {
      report.Problem(what, base::Error("no master-data files"));
    } else {
      report.Ok(what, fmt::format("{} {}", files, files == 1 ? "file" : "files"));
    }
  }

  const std::unique_ptr<masterdata::MasterDataSource> source = masterdata::NewMasterDataSource(paths);
  std::vector<std::pair<std::string, std::string>> types;  // name part and suffix, in scan order
  for (const masterdata::Entry& entry : source->Entries()) {
    std::pair<std::string, std::string> type{entry.name, entry.suffix};
    if (std::ranges::find(types, type) == types.end()) types.push_back(std::move(type));
  }
  for (const auto& [name, suffix] : types) {
    auto selected = source->FindMatchingFile([&name, &suffix](const masterdata::Entry& entry) {
      return entry.name == name && entry.suffix == suffix;
    });
    const std::string what = fmt::format("master data {}.{}", name, suffix);
    if (!selected) {
      report.Problem(what, selected.error());
    } else {
      report.Ok(what, (std::filesystem::path(selected->path) / selected->GetFilename()).string());
    }
  }

  if (!config.MeasurementsEnabled()) return;
  const enumerations::EnumerationMetadata enumeration = enumerations::LoadEnumerationMetadata(*source);
  if (const base::Result<void> complete = enumerations::Complete(enumeration); !complete) {
    report.Problem("measurement enumeration", complete.error());
  } else {
    report.Ok("measurement enumeration",
              fmt::format("version {}, {} names", *enumeration.version, enumeration.names->size()));
  }
}

// Where the chain-monitoring registry would write: the configured directory when it exists, else the
// agent's default; a configured directory that is missing is reported, since the files would land
// elsewhere.
void CheckChainMonitoring(const config::ServiceConfig& config, Report& report) {
  const auto& section = config.chain_monitoring;
  if (section.service.empty() || !platform::chainmonitoring::IsValidName(section.service)) {
    report.Problem("chain-monitoring service name \"" + section.service + "\"",
                   base::Error("invalid service name, is empty, contains spaces or special characters"));
  }
  const std::string directory = section.spool_directory.empty()
                                    ? std::string(platform::chainmonitoring::kDefaultSpoolDirectory)
                                    : section.spool_directory;
  report.Add("spool directory " + directory, CheckWritableDirectory(directory));
}

void CheckLogFiles(const config::ServiceConfig& config, Report& report) {
  for (const platform::logging::LogFile& file : config.logging.log_files) {
    report.Add("log file " + file.filename, CheckLogFile(file.filename));
  }
}

}  // namespace

int CheckConfiguration(const std::string& path, std::ostream& out) {
  Report report;
  auto loaded = LoadServiceConfiguration(path);
  if (!loaded) {
    report.Fatal("configuration " + path, loaded.error());
    return report.Print(out);
  }
  report.Ok("configuration " + path);
  const config::ServiceConfig& config = *loaded;

  const bool amqp_enabled = CheckClients(config, report);
  CheckFeatureToggles(config, report);
  CheckEnumerationFiles(config, amqp_enabled, report);
  CheckMasterData(config, report);
  CheckChainMonitoring(config, report);
  CheckLogFiles(config, report);
  return report.Print(out);
}

}  // namespace qel::app

// MasterDataSource: the master-data files found in the configured directories, and the selection of the
// version to use: among the files a caller's filter accepts and whose effective date has passed, the one
// created last.
//
// The directories are listed once, when the source is created; files that appear, are renamed or vanish
// later are not seen until the service restarts. Effective dates, in contrast, are compared with the
// current time at every selection, so a listed version takes over once its effective date has passed.
//
// Start-up creates one source and owns it; the configuration handler and the enumeration loader use it
// for as long as the service runs. Every member function may be called from any thread, also at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/base/mutex.hpp"
#include "service/masterdata/entry.hpp"
#include "service/masterdata/master_data_reader.hpp"

namespace qel::masterdata {

// The current time; tests replace it to control which versions are valid.
using NowFunction = std::function<std::chrono::system_clock::time_point()>;

// One item of a directory listing.
struct DirItem {
  std::string name;
  bool is_directory = false;
};

// The entries for the listing `items` of the directory `directory` (an absolute path), in listing order.
// Directories and names without the file-name scheme are skipped; a name whose dates are no calendar
// dates is skipped with the warning "Failed to parse timestamp <digits>".
std::vector<Entry> FileListToEntries(const std::string& directory, const std::vector<DirItem>& items);

class MasterDataSource;

// Creates the source for the directories `paths` and lists them once, logging every entry found.
std::unique_ptr<MasterDataSource> NewMasterDataSource(std::vector<std::string> paths,
                                                      NowFunction now = std::chrono::system_clock::now);

class MasterDataSource final : public MasterDataReader {
 public:
  MasterDataSource(const MasterDataSource&) = delete;
  MasterDataSource& operator=(const MasterDataSource&) = delete;

  // Selects the entry to use among those `filter` accepts: of the entries whose effective date lies
  // strictly before now, the one with the latest creation date; among equal creation dates the later
  // effective date, then scan order. Fails with "no available files".
  platform::base::Result<Entry> FindMatchingFile(const Filter& filter) const EXCLUDES(entries_mutex_);

  // The contents of the file FindMatchingFile selects, read from the entry's directory under the name
  // rebuilt from the entry's parts.
  platform::base::Result<std::unique_ptr<platform::base::ByteSource>> RetrieveData(
      const Filter& filter) const override EXCLUDES(entries_mutex_);

  // Lists every configured directory and replaces the entries. A path that cannot be made absolute or a
  // directory that cannot be listed is logged and skipped, costing only its own files.
  void UpdateEntries() EXCLUDES(entries_mutex_);

  // A copy of the entries, in scan order: configured directory order, then file names in byte order.
  std::vector<Entry> Entries() const EXCLUDES(entries_mutex_);

 private:
  friend std::unique_ptr<MasterDataSource> NewMasterDataSource(std::vector<std::string> paths,
                                                               NowFunction now);

  MasterDataSource(std::vector<std::string> paths, NowFunction now);

  platform::base::Result<Entry> FindMatchingFileLocked(const Filter& filter) const REQUIRES(entries_mutex_);

  const std::vector<std::string> paths_;  // in configured order
  const NowFunction now_;
  mutable platform::base::Mutex entries_mutex_;
  std::vector<Entry> entries_ GUARDED_BY(entries_mutex_);
};

}  // namespace qel::masterdata

/*
 * Builds an in-memory list of master-data entries from directory listings and picks one entry from
 * it on request. A scan takes each configured path through AbsolutePath, ListDirectory and
 * FileListToEntries, then replaces `entries_` in one step. A selection filters that list, drops
 * versions not yet effective, sorts the rest and takes the front; RetrieveData then opens that
 * file. Failures while scanning are logged and skipped, whereas failures of a selection are
 * returned to the caller. `entries_` is the state that scans and selections share, and
 * `entries_mutex_` guards it.
 */
#include "service/masterdata/master_data_source.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/base/file.hpp"
#include "platform/base/system_error.hpp"
#include "platform/logging/log.hpp"
#include "service/masterdata/file_name.hpp"

namespace qel::masterdata {
namespace {

namespace base = platform::base;
namespace fs = std::filesystem;
namespace logging = platform::logging;

// `path` made absolute against the working directory and cleaned of ".", ".." and a trailing separator.
// The empty path stands for the working directory.
base::Result<std::string> AbsolutePath(const std::string& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path.empty() ? fs::path(".") : fs::path(path), error);
  if (error) return base::Fail(base::SystemError("getwd", path, error.value()));
  // Works on the text alone: links are not resolved and the parts need not exist, so /srv/sub/..
  // becomes /srv/ even without a sub. The loop below then drops the trailing slash but keeps a
  // lone "/".
  absolute = absolute.lexically_normal();
  std::string text = absolute.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The items of `directory`, sorted by name. An item that is, or links to, a directory counts as one.
base::Result<std::vector<DirItem>> ListDirectory(const std::string& directory) {
  std::error_code error;
  fs::directory_iterator it(directory, error);
  std::vector<DirItem> items;
  // A failed increment sets `error` and ends the loop, so the check below covers both opening and
  // reading, and a partly read listing is not returned.
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    // Kept apart from `error`: an item whose type cannot be determined counts as no directory and
    // does not end the listing.
    std::error_code type_error;
    items.push_back({.name = it->path().filename().string(), .is_directory = it->is_directory(type_error)});
  }
  if (error) return base::Fail(base::SystemError("open", directory, error.value()));
  // The iterator gives no defined order, and the selection falls back on list order for ties, so
  // sorting makes the choice repeatable.
  std::sort(items.begin(), items.end(), [](const DirItem& a, const DirItem& b) { return a.name < b.name; });
  return items;
}

std::string FormatPaths(const std::vector<std::string>& paths) {
  return fmt::format("[{}]", fmt::join(paths, " "));
}

}  // namespace

std::vector<Entry> FileListToEntries(const std::string& directory, const std::vector<DirItem>& items) {
  std::vector<Entry> entries;
  for (const DirItem& item : items) {
    if (item.is_directory) continue;
    const std::optional<FileNameMatch> match = MatchFileName(item.name);
    if (!match) continue;
    const base::Result<base::Time> creation = ParseDate(match->creation_date);
    if (!creation) {
      logging::WithError(creation.error()).Warn("Failed to parse timestamp {}", match->creation_date);
      continue;
    }
    const base::Result<base::Time> effective = ParseDate(match->effective_date);
    if (!effective) {
      logging::WithError(effective.error()).Warn("Failed to parse timestamp {}", match->effective_date);
      continue;
    }
    entries.push_back(Entry{.creation_date = *creation,
                            .effective_date = *effective,
                            .name = match->name,
                            .suffix = match->suffix,
                            .path = directory});
  }
  return entries;
}

std::unique_ptr<MasterDataSource> NewMasterDataSource(std::vector<std::string> paths, NowFunction now) {
  logging::Info("Initializing MasterData source with paths: {}", FormatPaths(paths));
  // std::make_unique cannot reach the private constructor; this function can, as a friend.
  std::unique_ptr<MasterDataSource> source(new MasterDataSource(std::move(paths), std::move(now)));
  source->UpdateEntries();
  for (const Entry& entry : source->Entries()) logging::Debug("MasterData entry: {}", entry);
  return source;
}

MasterDataSource::MasterDataSource(std::vector<std::string> paths, NowFunction now)
    : paths_(std::move(paths)), now_(std::move(now)) {}

void MasterDataSource::UpdateEntries() {
  std::vector<Entry> entries;
  for (const std::string& path : paths_) {
    const base::Result<std::string> absolute = AbsolutePath(path);
    if (!absolute) {
      logging::WithError(absolute.error()).Warn("Invalid path {}", path);
      continue;
    }
    logging::Debug("Scanning {} for masterdata", *absolute);
    const base::Result<std::vector<DirItem>> items = ListDirectory(*absolute);
    if (!items) {
      logging::WithError(items.error()).Warn("Failed to read masterdata path {}", *absolute);
      continue;
    }
    std::vector<Entry> found = FileListToEntries(*absolute, *items);
    entries.insert(entries.end(), std::make_move_iterator(found.begin()),
                   std::make_move_iterator(found.end()));
  }
  // Taken only after the scan, so slow directories do not hold up selections, and readers see
  // either the whole old list or the whole new one.
  base::MutexLock lock(entries_mutex_);
  entries_ = std::move(entries);
}

std::vector<Entry> MasterDataSource::Entries() const {
  base::MutexLock lock(entries_mutex_);
  return entries_;
}

base::Result<Entry> MasterDataSource::FindMatchingFile(const Filter& filter) const {
  base::MutexLock lock(entries_mutex_);
  return FindMatchingFileLocked(filter);
}

base::Result<Entry> MasterDataSource::FindMatchingFileLocked(const Filter& filter) const {
  std::vector<Entry> matching;
  // The filter runs while `entries_mutex_` is held, so it must not call back into this source.
  std::copy_if(entries_.begin(), entries_.end(), std::back_inserter(matching), filter);
  const bool debug = logging::Enabled(logging::Level::kDebug);  // the lists are formatted only when shown
  if (debug) logging::Debug("Matching: {}", FormatEntries(matching));

  // Read once, so that all entries are compared with the same instant. A version effective
  // 20230620 is inactive at exactly 00:00 UTC that day and active one second later.
  const base::Time now = base::Time::Utc(now_());
  std::vector<Entry> active;
  std::copy_if(matching.begin(), matching.end(), std::back_inserter(active),
               [&](const Entry& entry) { return entry.effective_date.Before(now); });
  if (debug) logging::Debug("Active: {}", FormatEntries(active));

  // Latest creation date first. Among equal creation dates the later effective date wins (of two
  // versions made the same day, the one that took effect most recently); if that is equal too, scan order
  // decides: the earlier configured directory first, within a directory the file name sorting first.
  std::stable_sort(active.begin(), active.end(), [](const Entry& a, const Entry& b) {
    // The operands are swapped to sort in descending order. Of entries equal in both dates neither
    // comes before the other, which lets the stable sort keep their scan order.
    if (!a.creation_date.Equal(b.creation_date)) return b.creation_date.Before(a.creation_date);
    return b.effective_date.Before(a.effective_date);
  });
  if (debug) logging::Debug("Sorted: {}", FormatEntries(active));

  if (active.empty()) return base::Fail("no available files");
  return active.front();
}

base::Result<std::unique_ptr<base::ByteSource>> MasterDataSource::RetrieveData(const Filter& filter) const {
  // Held from the selection through the opening, hence the call to the Locked form, which expects
  // the lock. The caller reads the contents after it is released.
  base::MutexLock lock(entries_mutex_);
  base::Result<Entry> entry = FindMatchingFileLocked(filter);
  if (!entry) return base::Fail(entry.error());
  const std::string file_name = entry->GetFilename();
  base::Result<std::unique_ptr<base::FileSource>> file =
      base::OpenFile((fs::path(entry->path) / file_name).string());
  if (!file) return base::Fail(base::Errorf("failed to read file {}", file_name));
  return std::unique_ptr<base::ByteSource>(std::move(*file));
}

}  // namespace qel::masterdata

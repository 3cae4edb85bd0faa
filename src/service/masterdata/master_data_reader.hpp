// MasterDataReader: how a component reads the master-data file it needs without knowing where master
// data lie or how versions are chosen. The configuration handler reads the Diagbox's XML files through it.
//
// Implementations must allow calls from several threads at once.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/base/byte_source.hpp"
#include "platform/base/error.hpp"
#include "service/masterdata/entry.hpp"

namespace qel::masterdata {

// Says whether an entry is a candidate for the caller, e.g. by its name part and suffix. Never empty.
using Filter = std::function<bool(const Entry&)>;

class MasterDataReader {
 public:
  virtual ~MasterDataReader() = default;

  // The file selected among the entries `filter` accepts, opened for reading; the caller owns and reads
  // it. Fails with "no available files" when no accepted entry is valid yet, and with
  // "failed to read file <file name>" when the selected file cannot be opened.
  virtual platform::base::Result<std::unique_ptr<platform::base::ByteSource>> RetrieveData(
      const Filter& filter) const = 0;
};

}  // namespace qel::masterdata

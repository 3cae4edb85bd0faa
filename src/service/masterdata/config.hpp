// The `master_data` section of the service configuration: the directories the platform fills with
// master-data files.
//
// A plain value, read-only after start-up; callable from any thread.
#pragma once

#include <string>
#include <vector>

namespace qel::masterdata {

struct Config {
  std::vector<std::string> paths;  // scanned in this order
};

template <class V>
void DescribeFields(V& v, Config& c) {
  v.Field("paths", c.paths);
}

}  // namespace qel::masterdata

// The `chainmonitoring` section of the service configuration: the service name under which metrics are
// reported and where and how often the spool files are written.
//
// A plain value, read-only after start-up; callable from any thread.
#pragma once

#include <string>

#include "platform/base/duration.hpp"

namespace platform::chainmonitoring {

struct ChainMonitoringConfig {
  std::string Service;
  std::string SpoolDirectory;
  std::string SpoolFileName;
  base::Duration FlushInterval{};        // zero or negative: 5 s
  base::Duration AggregationInterval{};  // zero or negative: 60 s
};

template <class V>
void DescribeFields(V& v, ChainMonitoringConfig& c) {
  v.Field("service", c.Service);
  v.Field("spool_directory", c.SpoolDirectory);
  v.Field("spool_file_name", c.SpoolFileName);
  v.Field("flush_interval", c.FlushInterval);
  v.Field("aggregation_interval", c.AggregationInterval);
}

}  // namespace platform::chainmonitoring

// The `chainmonitoring` section of the service configuration: the service name under which metrics are
// reported and where and how often the spool files are written.
//
// A plain value, read-only after start-up; callable from any thread.
#pragma once

#include <string>

#include "platform/base/duration.hpp"

namespace platform::chainmonitoring {

struct ChainMonitoringConfig {
  std::string service;
  std::string spool_directory;
  std::string spool_file_name;
  base::Duration flush_interval{};        // zero or negative: 5 s
  base::Duration aggregation_interval{};  // zero or negative: 60 s
};

template <class V>
void DescribeFields(V& v, ChainMonitoringConfig& c) {
  v.Field("service", c.service);
  v.Field("spool_directory", c.spool_directory);
  v.Field("spool_file_name", c.spool_file_name);
  v.Field("flush_interval", c.flush_interval);
  v.Field("aggregation_interval", c.aggregation_interval);
}

}  // namespace platform::chainmonitoring

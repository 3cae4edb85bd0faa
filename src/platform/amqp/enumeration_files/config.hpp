// The `enumerations` section of the service configuration: the enumeration files that type the AMQP
// payloads of measurements and counters.
//
// A plain value, read-only after start-up; callable from any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/base/duration.hpp"

namespace platform::amqp::enumeration_files {

struct File {
  std::string name;            // relative to the base directory
  std::string qel_type;        // "measurements" or "counters"; any other value leaves the entry unused
  base::Duration frequency{};  // read with the configuration, not used by the service
};

struct Enumerations {
  std::string base_directory;
  std::vector<File> files;  // in the order they are loaded and used
};

template <class V>
void DescribeFields(V& v, File& f) {
  v.Field("name", f.name);
  v.Field("qel_type", f.qel_type);
  v.Field("frequency", f.frequency);
}

template <class V>
void DescribeFields(V& v, Enumerations& e) {
  v.Field("base_directory", e.base_directory);
  v.Field("files", e.files);
}

}  // namespace platform::amqp::enumeration_files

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
  std::string Name;            // relative to the base directory
  std::string QelType;         // "measurements" or "counters"; any other value leaves the entry unused
  base::Duration Frequency{};  // read with the configuration, not used by the service
};

struct Enumerations {
  std::string BaseDirectory;
  std::vector<File> Files;  // in the order they are loaded and used
};

template <class V>
void DescribeFields(V& v, File& f) {
  v.Field("name", f.Name);
  v.Field("qel_type", f.QelType);
  v.Field("frequency", f.Frequency);
}

template <class V>
void DescribeFields(V& v, Enumerations& e) {
  v.Field("base_directory", e.BaseDirectory);
  v.Field("files", e.Files);
}

}  // namespace platform::amqp::enumeration_files

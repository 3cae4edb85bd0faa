// The layered configuration loader of the platform's services.
//
// Fills a configuration record from four layers merged into one key tree, later layers winning:
//   1. the record's current contents;
//   2. the YAML file;
//   3. the prefixed environment: every variable whose name begins with "<SERVICE>_" sets the key made of
//      the rest of its name, lower-cased, with "_" read as the key separator ("QEL_KVOR_VX_HOST" sets
//      vx.host; keys whose own names hold "_" cannot be reached this way);
//   4. the custom mapping, when given: each variable named in it sets the key it maps to.
// Mappings present in two layers are merged key by key; any other value is replaced whole. The merged
// tree is then decoded into the record (decode.hpp has the value forms); the environment is read at that
// moment. The first failing step returns its error and the record may be partly filled.
//
// Call from one thread (start-up reads the configuration once, before other threads exist).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/base/error.hpp"
#include "platform/config/decode.hpp"
#include "platform/config/tree.hpp"

namespace platform::config {

// Environment variable name -> dot-separated key path.
using CustomMapping = std::unordered_map<std::string, std::string>;

// The merged key tree of the file at `path` and the environment. Fails with the operating system's error
// when the file cannot be found or read, and with the parser's error when it is not YAML whose top level
// is a mapping.
base::Result<Node> LoadTree(std::string_view service, const std::string& path, const CustomMapping* mapping);

template <Record T>
base::Result<void> LoadInto(T& record, std::string_view service, const std::string& path,
                            const CustomMapping* mapping) {
  auto tree = LoadTree(service, path, mapping);
  if (!tree) return base::Fail(tree.error());
  return Decoder::DecodeInto(*tree, record);
}

template <Record T>
base::Result<T> Load(std::string_view service, const std::string& path, const CustomMapping* mapping) {
  T record{};
  if (auto loaded = LoadInto(record, service, path, mapping); !loaded) return base::Fail(loaded.error());
  return record;
}

// The file path from the command line `args` (program name first), then Load. An unknown option prints the
// usage text to standard error and ends the process with status 2; "-h" and "-help" print it and end the
// process with status 0.
std::string ConfigPathFromCommandLine(std::string_view service, std::span<const std::string_view> args);

template <Record T>
base::Result<T> LoadForService(std::string_view service, std::span<const std::string_view> args,
                               const CustomMapping* mapping) {
  return Load<T>(service, ConfigPathFromCommandLine(service, args), mapping);
}

}  // namespace platform::config

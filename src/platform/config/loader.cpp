/*
 * Builds the key tree for a service from its YAML file and the process environment. LoadTree reads
 * and parses the file first, then lays two environment layers over it: the prefixed variables,
 * then the custom mapping, so a later merge overrides an earlier one. Both layers are built from
 * the same sorted snapshot of the environment. ConfigPathFromCommandLine supplies the path, or
 * ends the process instead of returning.
 */
#include "platform/config/loader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <variant>

#include "platform/base/file.hpp"
#include "platform/base/system_error.hpp"
#include "platform/config/command_line.hpp"
#include "platform/config/yaml.hpp"

extern char** environ;

namespace platform::config {
namespace {

using base::Fail;
using base::Result;

// Every environment variable as name and value, sorted by name so that the layers are deterministic.
std::vector<std::pair<std::string, std::string>> Environment() {
  std::vector<std::pair<std::string, std::string>> variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    // Only the first "=" splits, so "A=b=c" gives the name "A" and the value "b=c".
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    variables.emplace_back(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  // Order decides conflicts: SVC_A sorts before SVC_A_B, so the text set at "a" is replaced by a
  // mapping holding "b".
  std::ranges::sort(variables);
  return variables;
}

Node PrefixedEnvironmentLayer(std::string_view service,
                              const std::vector<std::pair<std::string, std::string>>& environment) {
  std::string prefix = fmt::format("{}_", service);
  std::ranges::transform(prefix, prefix.begin(), [](unsigned char c) { return std::toupper(c); });
  Node layer = Node::Mapping();
  for (const auto& [name, value] : environment) {
    // A name equal to the bare prefix would leave an empty key.
    if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
    std::string key = name.substr(prefix.size());
    std::ranges::transform(key, key.begin(),
                           [](unsigned char c) { return c == '_' ? '.' : std::tolower(c); });
    SetPath(layer, key, Node::Text(value));
  }
  return layer;
}

// Walks the sorted environment, not the unordered mapping: unset variables add nothing, and when
// two variables map to one key the later name wins.
Node CustomLayer(const CustomMapping& mapping,
                 const std::vector<std::pair<std::string, std::string>>& environment) {
  Node layer = Node::Mapping();
  for (const auto& [name, value] : environment) {
    if (auto it = mapping.find(name); it != mapping.end()) SetPath(layer, it->second, Node::Text(value));
  }
  return layer;
}

}  // namespace

Result<Node> LoadTree(std::string_view service, const std::string& path, const CustomMapping* mapping) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return Fail(base::SystemError("stat", path, errno));

  auto contents = base::ReadFile(path);
  if (!contents) return Fail(contents.error());
  auto file = ParseYaml(*contents);
  if (!file) return Fail(file.error().Wrap(path));
  // An empty or comment-only file parses to null; it counts as a file with no keys and must pass
  // the mapping check below.
  if (file->kind == Node::Kind::kNull) *file = Node::Mapping();
  if (file->kind != Node::Kind::kMapping) {
    return Fail(base::Errorf("{}: yaml: the top level is {}, not a mapping", path, Describe(*file)));
  }

  // The record's own contents are the lowest layer: the decoder writes only the keys present in the tree
  // and leaves every other field as it is, which is the same as merging the record beneath the tree.
  Node tree = std::move(*file);
  const auto environment = Environment();
  Merge(tree, PrefixedEnvironmentLayer(service, environment));
  if (mapping != nullptr) Merge(tree, CustomLayer(*mapping, environment));
  return tree;
}

std::string ConfigPathFromCommandLine(std::string_view service, std::span<const std::string_view> args) {
  auto parsed = ParseCommandLine(service, args);
  if (auto* exit = std::get_if<CommandLineExit>(&parsed)) {
    std::cerr << exit->message << std::flush;
    std::exit(exit->status);
  }
  return std::get<std::string>(std::move(parsed));
}

}  // namespace platform::config

#include "process/endpoint_keys.hpp"

#include <fmt/format.h>

namespace qel::bench {

namespace {

// $1 holds the YAML lines to insert; the rest is the binary's command line ("<binary> -config <file>"),
// so after the shift $3 is the configuration file. awk reads the lines from the environment, where line
// breaks pass unchanged.
constexpr char kScript[] = R"(keys=$1
shift
config=$3
if ! KEYS=$keys awk '{ print } /^service_endpoint:$/ { print ENVIRON["KEYS"]; found = 1 } END { exit !found }' \
    "$config" > "$config.keys"; then
  rm -f "$config.keys"
  echo "no service_endpoint section in $config" >&2
  exit 97
fi
mv "$config.keys" "$config" && exec "$@")";

}  // namespace

std::vector<std::string> EndpointKeysLauncher(const std::vector<std::pair<std::string, std::string>>& keys) {
  std::string lines;
  for (const auto& [name, value] : keys) {
    if (!lines.empty()) lines += '\n';
    lines += fmt::format("  {}: {}", name, value);
  }
  return {"/bin/sh", "-c", kScript, "endpoint_keys", lines};
}

}  // namespace qel::bench

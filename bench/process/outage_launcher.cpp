#include "process/outage_launcher.hpp"

namespace qel::bench {

namespace {

// $1 shim, $2 control file, $3 outage buffer, $4 kept-messages file; then the service's command line:
// binary, -config, path.
constexpr char kScript[] = R"(shim=$1 control=$2 buffer=$3 kept=$4
shift 4
config=$3
if [ "$buffer" -gt 0 ]; then
  grep -q '^amqp:$' "$config" || { echo "no amqp section in $config" >&2; exit 97; }
  sed -i "s/^amqp:\$/amqp:\n  outage_buffer: $buffer/" "$config" || exit 97
fi
if [ -n "$kept" ]; then
  sed -i "s|^amqp:\$|amqp:\n  outage_buffer_file: $kept|" "$config" || exit 97
fi
exec env LD_PRELOAD="$shim" QEL_TEST_RESOLVER_CONTROL="$control" "$@"
)";

}  // namespace

std::vector<std::string> OutageLauncher(const std::string& shim, const std::string& control,
                                        int outage_buffer, const std::string& kept_file) {
  return {"/bin/sh", "-c", kScript, "outage-launcher", shim, control, std::to_string(outage_buffer),
          kept_file};
}

}  // namespace qel::bench

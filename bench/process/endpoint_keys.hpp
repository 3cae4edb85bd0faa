// Keys of the service's service_endpoint section that a whole-process benchmark sets beyond what Service
// writes (the intake limits: header_timeout, max_variables, ...). Service writes its configuration file
// when it starts the binary, so the keys go in through its launcher: a shell that inserts them under the
// section's line of that file and then replaces itself with the binary, which therefore keeps the process
// id Service knows. A file without the section line makes the shell stop with status 97 and say so on
// the service's standard error.
//
// Plain functions; callable from any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qel::bench {

// A ServiceOptions::launcher that sets `keys` (name and value, e.g. {"header_timeout", "60s"}) in the
// service_endpoint section. Names and values are plain YAML scalars without quotes or line breaks.
std::vector<std::string> EndpointKeysLauncher(const std::vector<std::pair<std::string, std::string>>& keys);

}  // namespace qel::bench

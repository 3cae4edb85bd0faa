// The configuration check (-check-config): everything start-up reads before it opens a port, checked the
// way start-up reads it, so that an operator learns before a restart whether the service would start.
//
// It loads the configuration (all layers, the environment included), validates the clients, reads the
// feature toggles, loads and validates the enumeration files and the measurement enumeration, lists the
// master-data directories with the file of each type that would be selected now, and checks that the
// spool directory and the directories of the log files exist and are writable. It prints one line per
// check, "<what>: ok" (with what was found in parentheses) or "<what>: <error text>", then a verdict. A
// problem on which start-up stops (the configuration, the clients) fails the check; any other problem is
// shown with "(the service starts without it)", since start-up logs it and runs without that part. It
// opens no port, contacts no peer, writes no file and starts no thread.
//
// Called from the entry point's thread instead of Run.
#pragma once

#include <ostream>
#include <string>

namespace qel::app {

// Checks the configuration at `path` and writes the report to `out`: 0 when the service would start, 1
// when start-up would stop.
int CheckConfiguration(const std::string& path, std::ostream& out);

}  // namespace qel::app

// The launcher through which the shore-outage benchmark starts the service (ServiceOptions::launcher): a
// shell that adds `amqp.outage_buffer` to the configuration file Service wrote, when a buffer is asked
// for, then replaces itself with the service, preloading the tests' slow name service
// (tests/integration/slow_resolver_shim.cpp) with its control file. The service keeps the launcher's
// process id, so the benchmark's child process is the service itself.
//
// A plain function; callable from any thread.
#pragma once

#include <string>
#include <vector>

namespace qel::bench {

// `shim`: the preloaded library; `control`: its control file ("<delay ms> <answer>", read anew for each
// lookup of a name ending in ".test"); `outage_buffer`: the messages kept while the AMQP connection is
// down, 0 for none (the key is then left out, as the specified default); `kept_file`: where the messages
// still kept at a stop are written (amqp.outage_buffer_file), empty for none.
std::vector<std::string> OutageLauncher(const std::string& shim, const std::string& control,
                                        int outage_buffer, const std::string& kept_file = "");

}  // namespace qel::bench

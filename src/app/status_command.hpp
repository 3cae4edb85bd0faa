// `qel_kvor -status`: asks the running service for its state and prints it for a technician on the train.
//
// Reads service_endpoint from the configuration file, asks GET /statusz?format=text there (on the loopback
// address when the service listens on every interface) within 3 s, and prints the answer's lines. The
// service must let the loopback address in (service_endpoint.allowed_clients), as its shipped
// configurations do.
//
// Called once, from main's thread.
#pragma once

#include <ostream>
#include <string>

namespace qel::app {

// Prints the running service's state on `out`. Returns 0 when the service says both outputs are healthy,
// 1 when it says they are not or cannot be asked (why, on `err`).
int PrintServiceStatus(const std::string& config_path, std::ostream& out, std::ostream& err);

}  // namespace qel::app

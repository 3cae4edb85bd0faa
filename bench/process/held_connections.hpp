// Many client connections to the service held open at once, as a misbehaving device on the train's
// network holds them: each connects over loopback, optionally sends the first bytes of a request, and then
// stays silent. The benchmark measures the service while they are held and asks at the end how many the
// service still holds open without having answered them. Also the descriptor limits such a load runs
// into: the benchmark's own, and the count the service has open.
//
// HeldConnections is owned and used by one thread; its destructor closes every connection. The free
// functions may be called from any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"

namespace qel::bench {

// Raises this process's soft limit of open descriptors to its hard limit (children started afterwards
// inherit it); fails when even the hard limit is below `needed`.
platform::base::Result<void> RaiseDescriptorLimit(std::size_t needed);

// The number of descriptors `pid` has open (the entries of /proc/<pid>/fd); nullopt when it is gone.
std::optional<std::size_t> OpenDescriptors(pid_t pid);

class HeldConnections {
 public:
  explicit HeldConnections(int port) : port_(port) {}
  HeldConnections(const HeldConnections&) = delete;
  HeldConnections& operator=(const HeldConnections&) = delete;
  ~HeldConnections();

  // Opens `count` more connections and sends `first_bytes` on each (nothing when empty). Fails at the
  // first connection that cannot be made or written; those opened before stay held.
  platform::base::Result<void> Open(std::size_t count, std::string_view first_bytes);

  std::size_t Count() const { return fds_.size(); }

  // The connections the service has neither answered nor closed, checked without waiting.
  std::size_t StillWaiting() const;

 private:
  int port_;
  std::vector<int> fds_;
};

}  // namespace qel::bench

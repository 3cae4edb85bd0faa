// The anchor of the gateway forwarding rate: a bare libcurl loop that PUTs one JSON document after another
// to the same gateway over one reused connection, each after the answer to the one before, with the
// headers the service's gateway client sends. No queue, no documents built, no circuit breaker, no trace.
//
// Owned and used by one thread.
#pragma once

#include <string>

#include "platform/base/error.hpp"

namespace qel::bench {

class BareCurlLoop {
 public:
  BareCurlLoop();
  BareCurlLoop(const BareCurlLoop&) = delete;
  BareCurlLoop& operator=(const BareCurlLoop&) = delete;
  ~BareCurlLoop();

  // PUTs `body` to `url` `count` times; the seconds it took, or the first failure (a transfer error or an
  // answer other than 2xx).
  platform::base::Result<double> Run(const std::string& url, const std::string& body, int count);

 private:
  void* curl_ = nullptr;     // CURL*
  void* headers_ = nullptr;  // curl_slist*
};

}  // namespace qel::bench

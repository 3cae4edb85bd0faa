// A stand-in for a slow or failing name service, preloaded (LD_PRELOAD) into the service by the tests of
// shore outages. Lookups of names ending in ".test" follow the control file named by
// QEL_TEST_RESOLVER_CONTROL, read anew for each lookup: "<delay in ms> <answer>", where the answer is a
// numeric address to resolve to or "fail" (EAI_NONAME). Every other name goes to the system's resolver.
#include <dlfcn.h>
#include <netdb.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

namespace {

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
  const auto system_lookup = reinterpret_cast<GetAddrInfo>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  const char* control = std::getenv("QEL_TEST_RESOLVER_CONTROL");
  if (node == nullptr || control == nullptr || !std::string_view(node).ends_with(".test")) {
    return system_lookup(node, service, hints, res);
  }
  long delay_ms = 0;
  std::string answer = "fail";
  std::ifstream(control) >> delay_ms >> answer;
  std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));  // the slow name service itself
  if (answer == "fail") return EAI_NONAME;
  return system_lookup(answer.c_str(), service, hints, res);
}

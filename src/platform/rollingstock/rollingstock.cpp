/*
 * Reads the train identity through one lookup that asks a process-wide map first and the
 * environment second. The map holds values as written; upper-casing happens on the copy handed
 * out. The getters differ in what a missing variable means: fatal for number and type, empty for
 * the subtype.
 */
#include "platform/rollingstock/rollingstock.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "platform/base/mutex.hpp"
#include "platform/logging/log.hpp"

namespace platform::rollingstock {
namespace {

base::Mutex cache_mutex;
std::unordered_map<std::string, std::string> cache GUARDED_BY(cache_mutex);

// The variable's value from the cache, else from the environment (then cached); nullopt when missing.
std::optional<std::string> Lookup(const std::string& name) EXCLUDES(cache_mutex) {
  // Held from the search to the insertion, so that concurrent first callers agree on one value.
  base::MutexLock lock(cache_mutex);
  if (auto it = cache.find(name); it != cache.end()) return it->second;
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return cache.emplace(name, value).first->second;
}

std::string Upper(std::string text) {
  // Taking unsigned char matters: toupper is undefined for negative char values.
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

}  // namespace

std::string GetRollingStockNumber() {
  auto number = Lookup("ZANT_RSU_NR");
  if (!number) logging::Fatal("No ZANT_RSU_NR defined");
  return *number;
}

std::string GetRollingStockTrainType() {
  auto type = Lookup("ZANT_RSU_TSB_TYPE");
  if (!type) logging::Fatal("No ZANT_RSU_TSB_TYPE defined");
  return Upper(*type);
}

std::string GetRollingStockTrainSubType() { return Upper(Lookup("ZANT_RSU_TSB_SUBTYPE").value_or("")); }

}  // namespace platform::rollingstock

/*
 * Turns a finished server request into a histogram observation. Middleware::Observe packs the
 * request into RequestProperties with its status reduced to a class, and the Recorder matches the
 * path, builds the title and appends the duration. NewMiddleware checks the registry and title
 * before either object is built.
 */
#include "platform/chainmonitoring/http/middleware.hpp"

#include <fmt/format.h>

#include "platform/chainmonitoring/name.hpp"
#include "platform/chainmonitoring/types.hpp"

namespace platform::chainmonitoring::http {
namespace {

// The grouped status class: "2xx" for 200..299; a status never set counts as 200.
std::string StatusClass(int status) { return fmt::format("{}xx", (status == 0 ? 200 : status) / 100); }

}  // namespace

void Recorder::ObserveHttpRequestDuration(const RequestProperties& properties,
                                          std::chrono::nanoseconds duration) const {
  // The title takes the matched pattern instead of the path, so paths that differ only in a
  // parameter share a histogram.
  const auto pattern = pm_.FindMatch(properties.identifier);
  if (!pattern) return;
  std::string title = properties.service;
  if (const std::string cleaned = CleanTitle(*pattern); !cleaned.empty()) {
    title += '_';
    title += cleaned;
  }
  title += '_';
  title += properties.method;
  title += '_';
  title += properties.code;
  chainmonitoring::Histogram* histogram = cm_->Histogram(title);
  // The method goes into the title as received, so a title can be refused; the observation is then
  // dropped.
  if (histogram == nullptr) return;
  histogram->WithUnit(kUnitMilliseconds);
  histogram->Append(
      static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()));
}

void Middleware::Observe(std::string_view path, std::string_view method, int status,
                         std::chrono::nanoseconds elapsed) const {
  // Status 404 gives "4xx" and an unset 0 gives "2xx". No class is left out here: 304 is filed
  // under "3xx".
  recorder_.ObserveHttpRequestDuration(RequestProperties{.service = service_,
                                                         .identifier = std::string(path),
                                                         .method = std::string(method),
                                                         .code = StatusClass(status)},
                                       elapsed);
}

base::Result<Middleware> NewMiddleware(std::shared_ptr<ChainMonitoring> cm, std::string title) {
  if (cm == nullptr) return base::Fail("invalid cm instance, must not be nil");
  if (title.empty() || !IsValidName(title)) {
    return base::Fail("invalid title name, contains spaces or special characters");
  }
  Recorder recorder(std::move(cm));
  return Middleware(std::move(title), std::move(recorder));
}

}  // namespace platform::chainmonitoring::http

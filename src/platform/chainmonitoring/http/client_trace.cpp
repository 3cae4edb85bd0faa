/*
 * Works out how long a client request took and files it in a histogram whose title is put together
 * from the trace's title, the matched pattern and the status class. End stores the end time, lets
 * GetDuration choose the start, builds the title and only then asks the registry for the
 * histogram, so a refused request never reaches the registry. The factories check their input
 * before a trace exists.
 */
#include "platform/chainmonitoring/http/client_trace.hpp"

#include "platform/chainmonitoring/name.hpp"
#include "platform/chainmonitoring/types.hpp"

namespace platform::chainmonitoring::http {
namespace {

// The status class that ends a histogram title; nothing for the classes that are not timed.
std::optional<std::string_view> TitleSuffix(int status) {
  if (status >= 200 && status <= 299) return "2xx";
  if (status >= 400 && status <= 499) return "4xx";
  if (status >= 500 && status <= 599) return "5xx";
  return std::nullopt;
}

}  // namespace

// The order of the checks decides the start: with t1 at 5 ms, t3 at 10 ms and the end at 42.9 ms
// the result is 37.9 ms. t2_ plays no part.
base::Result<std::chrono::nanoseconds> HttpClientTrace::GetDuration() const {
  if (t7_ == TimePoint{}) return base::Fail("cannot calculate duration from zero end time");
  if (t0_ != TimePoint{}) return t7_ - t0_;
  if (t1_ != TimePoint{}) return t7_ - t1_;
  return t7_ - t3_;
}

base::Result<void> HttpClientTrace::End(int status, std::string_view request_path, TimePoint end) {
  // Must come before GetDuration, which reads t7_. This and success_ stay set when a later step
  // fails, so both can still be queried after a refused status.
  t7_ = end;
  success_ = status < 300;
  const auto duration = GetDuration();
  if (!duration) return base::Fail(duration.error());

  std::string title = title_;
  if (pm_) {
    const auto pattern = pm_->GetMatch(request_path);
    if (!pattern) return base::Fail(pattern.error());
    // A pattern such as "/" cleans to nothing; skipping it avoids a doubled underscore in the
    // title.
    if (const std::string cleaned = CleanTitle(*pattern); !cleaned.empty()) {
      title += '_';
      title += cleaned;
    }
  }
  const auto suffix = TitleSuffix(status);
  if (!suffix) return base::Fail(base::Errorf("not interested in response code {}", status));
  title += '_';
  title += *suffix;

  chainmonitoring::Histogram* histogram = cm_->Histogram(title);
  if (histogram == nullptr) return {};
  histogram->WithUnit(kUnitMilliseconds);
  // The cast truncates: 42.9 ms is filed as 42.
  histogram->Append(
      static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(*duration).count()));
  return {};
}

base::Result<HttpClientTrace> WithPatternMatchingClientTrace(std::shared_ptr<ChainMonitoring> cm,
                                                             std::string title,
                                                             std::optional<PathPatternMatcher> pm) {
  if (cm == nullptr) return base::Fail("invalid cm instance, must not be nil");
  if (title.empty() || !IsValidName(title)) {
    return base::Fail("invalid title name, contains spaces or special characters");
  }
  return HttpClientTrace(std::move(title), std::move(cm), std::move(pm));
}

base::Result<HttpClientTrace> WithPathClientTrace(std::shared_ptr<ChainMonitoring> cm, std::string title,
                                                  std::string_view path) {
  PathPatternMatcher pm;
  // The pattern is added first, so its error wins over that of a null registry or a bad title.
  if (auto added = pm.AddPattern(path); !added) return base::Fail(added.error());
  return WithPatternMatchingClientTrace(std::move(cm), std::move(title), std::move(pm));
}

}  // namespace platform::chainmonitoring::http

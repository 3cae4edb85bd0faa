#include "platform/vx/client/curl_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/chainmonitoring/http/client_trace.hpp"
#include "platform/chainmonitoring/registry.hpp"

namespace platform::vx::client {
namespace {

using SteadyClock = std::chrono::steady_clock;

// libcurl's process-wide set-up, done once before the first handle; never undone, as other handles may
// live until the process ends.
void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A rooted path with "." and ".." resolved and empty segments removed; "/" for the root.
std::string CleanRootedPath(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string out;
  for (std::string_view segment : segments) {
    out += '/';
    out += segment;
  }
  return out.empty() ? "/" : out;
}

// True when `host` is an IPv4 or IPv6 address rather than a name that needs a lookup.
bool IsAddressLiteral(const std::string& host) {
  unsigned char buffer[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

bool IsLoopback(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  in_addr v4{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// Response bodies are not used; reading them keeps the connection usable for the next request.
std::size_t DiscardBody(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// Notes when the header block of the final response has arrived: the moment the exchange ends for the
// trace. Interim (1xx) responses end with a blank line too; the next status line starts over.
struct HeaderProgress {
  bool complete = false;
  SteadyClock::time_point end{};
};

std::size_t OnHeaderLine(char* data, std::size_t size, std::size_t count, void* user) {
  auto* progress = static_cast<HeaderProgress*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    progress->complete = false;
  } else if (line == "\r\n" || line == "\n") {
    progress->complete = true;
    progress->end = SteadyClock::now();
  }
  return size * count;
}

// libcurl's offsets from the transfer start, in microseconds.
SteadyClock::time_point At(CURL* curl, SteadyClock::time_point start, CURLINFO info) {
  curl_off_t offset = 0;
  curl_easy_getinfo(curl, info, &offset);
  return start + std::chrono::microseconds(offset);
}

// Feeds the trace the moments of the exchange. libcurl reports them only afterwards, as offsets from the
// transfer start: a reused connection was obtained at the pre-transfer moment; a new connection to an
// address started connecting when the (instant) lookup ended; a lookup of a host name started with the
// transfer.
void FeedTrace(chainmonitoring::http::HttpClientTrace& trace, CURL* curl, SteadyClock::time_point start,
               bool address_literal) {
  long connects = 0;
  curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
  if (connects > 0) {
    if (address_literal) {
      trace.ConnectStarted(At(curl, start, CURLINFO_NAMELOOKUP_TIME_T));
    } else {
      trace.NameLookupStarted(start);
      trace.NameLookupDone(At(curl, start, CURLINFO_NAMELOOKUP_TIME_T));
    }
    trace.Connected(At(curl, start, CURLINFO_CONNECT_TIME_T));
  }
  trace.ConnectionObtained(At(curl, start, CURLINFO_PRETRANSFER_TIME_T));
}

}  // namespace

struct CurlClient::Handle {
  CURL* curl = nullptr;
  curl_slist* headers = nullptr;
  char error_text[CURL_ERROR_SIZE] = {};

  ~Handle() {
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
  }
};

std::string JoinPath(std::string_view base_path, std::string_view path) {
  const bool rooted = base_path.starts_with('/');
  std::string joined = rooted ? std::string(base_path) : "/" + std::string(base_path);
  joined += '/';
  joined += path;
  std::string cleaned = CleanRootedPath(joined);
  // A base without a leading "/" gives a relative join: the root alone is then no path at all.
  if (!rooted) cleaned.erase(0, 1);
  if (path.ends_with('/') && !cleaned.ends_with('/')) cleaned += '/';
  if (cleaned.empty()) return cleaned;
  if (cleaned.front() != '/') cleaned.insert(0, "/");
  return cleaned;
}

CurlClient::CurlClient(base::Duration timeout, std::string trace_title)
    : trace_title_(std::move(trace_title)),
      timeout_ms_(timeout <= base::Duration::zero()
                      ? 0
                      : static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(timeout).count())) {
  GlobalInitOnce();
  auto handle = std::make_unique<Handle>();
  handle->curl = curl_easy_init();
  if (handle->curl == nullptr) return;
  // The fixed headers: the body's type, no "Expect: 100-continue" round trip, and none of libcurl's
  // default "Accept".
  for (const char* header : {"Content-Type: application/json", "Expect:", "Accept:"}) {
    curl_slist* appended = curl_slist_append(handle->headers, header);
    if (appended == nullptr) return;
    handle->headers = appended;
  }
  handle_ = std::move(handle);
}

CurlClient::~CurlClient() = default;

ExchangeResult CurlClient::Request(const base::Url& base_url, std::string_view method, std::string_view path,
                                   std::string_view body) {
  if (handle_ == nullptr) return {0, base::Fail("invalid HTTP client")};
  const std::string request_path = JoinPath(base_url.path, path);
  if (request_path.empty()) return {0, base::Fail("path is empty")};
  base::Url url = base_url;
  url.path = request_path;
  url.raw_path.clear();
  const std::string url_text = url.String();
  const std::string method_text(method);

  CURL* curl = handle_->curl;
  HeaderProgress progress;
  handle_->error_text[0] = '\0';
  CURLcode set = CURLE_OK;
  const auto option = [&set](CURLcode code) {
    if (set == CURLE_OK) set = code;
  };
  option(curl_easy_setopt(curl, CURLOPT_URL, url_text.c_str()));
  option(curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_text.c_str()));
  option(curl_easy_setopt(curl, CURLOPT_POST, 1L));
  // A null body would make libcurl read the body from its read callback (standard input by default).
  option(curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data()));
  option(curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
  option(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, handle_->headers));
  option(curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  option(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
  option(curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms_));
  option(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L));
  option(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, handle_->error_text));
  option(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardBody));
  option(curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeaderLine));
  option(curl_easy_setopt(curl, CURLOPT_HEADERDATA, &progress));
  // A gateway on this machine is never reached through a proxy from the environment.
  if (IsLoopback(base_url.Hostname())) option(curl_easy_setopt(curl, CURLOPT_PROXY, ""));
  if (set != CURLE_OK) {
    return {0, base::Fail(base::Errorf("failed to create HTTP request: {}", curl_easy_strerror(set)))};
  }

  auto trace = chainmonitoring::http::WithPathClientTrace(chainmonitoring::Get(), trace_title_, request_path);
  if (!trace) return {0, base::Fail(trace.error().Wrap("failed to start client trace"))};

  const SteadyClock::time_point start = SteadyClock::now();
  const CURLcode sent = curl_easy_perform(curl);
  // The header data points into this frame: detach it before returning.
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
  // A response whose headers arrived counts even when its body could not be read to the end.
  if (sent != CURLE_OK && !progress.complete) {
    const char* text = handle_->error_text[0] != '\0' ? handle_->error_text : curl_easy_strerror(sent);
    return {0, base::Fail(base::Errorf("failed to send content: {}", text))};
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);

  FeedTrace(*trace, curl, start, IsAddressLiteral(base_url.Hostname()));
  const auto ended = trace->End(static_cast<int>(status), request_path,
                                progress.complete ? progress.end : SteadyClock::now());
  if (!ended) return {0, base::Fail(ended.error().Wrap("failed to end client trace"))};

  if (status == 200 || status == 204) return {static_cast<int>(status), {}};
  return {static_cast<int>(status),
          base::Fail(base::Errorf("failed to send request: response code {}", status))};
}

}  // namespace platform::vx::client

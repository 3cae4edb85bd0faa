/*
 * Times a series of PUTs made with one libcurl handle. The constructor prepares the handle and the
 * header list, and Run sets the options once, then repeats the same transfer so that libcurl can
 * keep the connection open. Setup failures surface only in Run, as an error.
 */
#include "process/bare_curl.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <chrono>

namespace qel::bench {

namespace {

// Returning less than the size offered would make libcurl fail the transfer; with no callback it
// would print the answers to standard output.
std::size_t Discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

BareCurlLoop::BareCurlLoop() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  curl_ = curl_easy_init();
  curl_slist* headers = nullptr;
  // A name with nothing after the colon removes the header libcurl would add by itself; without
  // Expect it does not pause for a 100 answer before sending a body.
  for (const char* header : {"Content-Type: application/json", "Expect:", "Accept:"}) {
    headers = curl_slist_append(headers, header);
  }
  headers_ = headers;
}

BareCurlLoop::~BareCurlLoop() {
  curl_slist_free_all(static_cast<curl_slist*>(headers_));
  if (curl_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(curl_));
  curl_global_cleanup();
}

platform::base::Result<double> BareCurlLoop::Run(const std::string& url, const std::string& body, int count) {
  auto* curl = static_cast<CURL*>(curl_);
  if (curl == nullptr || headers_ == nullptr) return platform::base::Fail("cannot set up libcurl");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // This replaces only the method word; the POST option below is what makes libcurl send the body.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying, so body must stay unchanged until the loop ends.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(headers_));
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    if (const CURLcode code = curl_easy_perform(curl); code != CURLE_OK) {
      return platform::base::Fail(fmt::format("bare libcurl loop: {}", curl_easy_strerror(code)));
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      return platform::base::Fail(fmt::format("bare libcurl loop: the gateway answered {}", status));
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace qel::bench

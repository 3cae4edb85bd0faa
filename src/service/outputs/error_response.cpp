/*
 * Answers a request with a JSON error: ErrorBody makes the text, ErrorResponse sends it.
 */
#include "service/outputs/error_response.hpp"

#include "platform/base/json_writer.hpp"
#include "platform/logging/log.hpp"

namespace qel::outputs {

std::string ErrorBody(std::string_view message) {
  platform::base::JsonWriter json;
  // The message goes through the JSON writer, which escapes it, so quotes in it cannot break the
  // body.
  json.BeginObject().Key("error").String(fmt::format("[ERROR] {}", message)).EndObject();
  return json.Take();
}

void ErrorResponse(platform::http::ResponseWriter& writer, int status, std::string_view message) {
  // Built before the headers, because Content-Length needs its size.
  const std::string body = ErrorBody(message);
  writer.Header().Set("Content-Type", "application/json");
  writer.Header().Set("Content-Length", std::to_string(body.size()));
  writer.WriteHeader(status);
  // The status has already been written by now, so a failure can only be logged.
  if (auto written = writer.Write(body); !written) {
    platform::logging::Error("failed to write content: [ERROR] {}", message);
  }
}

}  // namespace qel::outputs

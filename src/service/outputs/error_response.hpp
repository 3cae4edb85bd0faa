// The JSON error body with which the Diagbox's snapshot and configuration handlers answer bad requests:
// {"error":"[ERROR] <message>"}, with "application/json" and an exact Content-Length.
//
// Called by request handlers on their own request thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/http/handler.hpp"

namespace qel::outputs {

// The body for `message`: {"error":"[ERROR] bad line"}.
std::string ErrorBody(std::string_view message);

// Answers `status` with the error body of `message`. A failed write is logged.
void ErrorResponse(platform::http::ResponseWriter& writer, int status, std::string_view message);

}  // namespace qel::outputs

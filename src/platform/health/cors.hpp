// The cross-origin resource sharing (CORS) layer in front of the service's Diagbox routes, as middleware.
//
// A pre-flight request (OPTIONS with a non-empty "Access-Control-Request-Method") is answered by the layer
// with 200 and not passed on, unless options_passthrough is set. The layer adds "Vary" with the values
// "Origin", "Access-Control-Request-Method" and "Access-Control-Request-Headers", and, when the request has
// an allowed "Origin", the requested method is allowed (OPTIONS always is) and every requested header is
// allowed, it adds "Access-Control-Allow-Origin", "Access-Control-Allow-Methods" with the requested method in
// upper case and, when headers were requested, "Access-Control-Allow-Headers" with them.
//
// Every other request (a plain OPTIONS included) gets "Vary: Origin" and, when it has an allowed "Origin" and
// its method is allowed (OPTIONS always is), "Access-Control-Allow-Origin"; then it is passed on.
//
// Methods compare without regard to case, and so do header names; requested headers are read from
// "Access-Control-Request-Headers", separated by commas or spaces, and echoed in canonical form
// ("content-type" as "Content-Type"). An empty "Origin" counts as none.
//
// The middleware and the handlers it makes hold copies of the options and are used from any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/http/handler.hpp"

namespace platform::health {

// The layer's settings; the defaults are the service's.
struct CorsOptions {
  // Origins allowed, compared without regard to case; "*" allows every origin and answers "*".
  std::vector<std::string> allowed_origins = {"*"};
  // Methods allowed besides OPTIONS; an empty list allows none, OPTIONS included.
  std::vector<std::string> allowed_methods = {"POST"};
  // Request headers a pre-flight may ask for; "Origin" is always allowed.
  std::vector<std::string> allowed_headers = {"Origin", "Accept", "Content-Type"};
  // Adds "Access-Control-Allow-Credentials: true" to allowed requests.
  bool allow_credentials = false;
  // Seconds a pre-flight answer may be cached ("Access-Control-Max-Age"); 0 sends none.
  int max_age = 0;
  // Passes pre-flight requests on to the handler instead of answering them.
  bool options_passthrough = false;
};

http::Middleware NewCors(CorsOptions options = {});

}  // namespace platform::health

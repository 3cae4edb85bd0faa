// Puts the measuring middleware in front of HTTP handlers: each request is timed from entering the wrapper
// until its handler returns, and reported with Middleware::Observe (path, method as received, the status the
// handler set).
//
// The wrapper shares `middleware`: patterns added with ObservePath after the wrapper was taken still count,
// as long as they are added before the server serves. The wrapped handlers may run on many threads at once.
#pragma once

#include <memory>

#include "platform/chainmonitoring/http/middleware.hpp"
#include "platform/http/handler.hpp"

namespace platform::chainmonitoring::http {

::platform::http::Middleware HandlerProvider(std::shared_ptr<Middleware> middleware);

}  // namespace platform::chainmonitoring::http

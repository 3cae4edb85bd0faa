// Serving one accepted HTTP/1.1 connection: requests one after another (keep-alive and pipelining), each
// with the shared handler, bodies streamed to the handler as they arrive, responses sent when the handler
// returns.
//
// Called on the connection's own thread, which the server owns.
#pragma once

#include "platform/http/handler.hpp"

namespace platform::http {

// Serves the requests arriving on the connected socket `fd` until the client closes the connection, it
// breaks (also when another thread shuts the socket down), or a response ends it: after a malformed
// request, a handler that left its body unread or threw, or a request to close. The caller keeps `fd`
// and closes it afterwards. A handler's exception is logged and answered with 500, never thrown on.
void ServeConnection(int fd, Handler& handler);

}  // namespace platform::http

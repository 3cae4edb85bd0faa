// The HTTP handler interface the service programs against: a request with its method, path, headers and a
// streaming body, a response writer, and handlers and middleware built from them. The server (server.hpp)
// runs one handler per request on the connection's own thread; nothing here depends on the server's
// implementation, so handlers and routers are tested with in-memory requests too.
//
// A Request and its ResponseWriter belong to the one thread that serves the request, for the duration of
// ServeHttp. Handlers themselves are shared by all connection threads: ServeHttp must be thread-safe.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/byte_source.hpp"
#include "platform/base/error.hpp"

namespace platform::http {

// Header fields in the order added. Names compare without regard to letter case.
class Headers {
 public:
  // The first value of `name`, or nullopt.
  std::optional<std::string_view> Get(std::string_view name) const;
  // Every value of `name`, in order.
  std::vector<std::string_view> Values(std::string_view name) const;
  // Replaces every value of `name` with `value`.
  void Set(std::string name, std::string value);
  // Adds a value, keeping earlier ones.
  void Add(std::string name, std::string value);
  void Delete(std::string_view name);
  bool Has(std::string_view name) const { return Get(name).has_value(); }

  const std::vector<std::pair<std::string, std::string>>& Fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

class Request {
 public:
  virtual ~Request() = default;

  // The method as received ("POST").
  virtual std::string_view Method() const = 0;
  // The request target as received ("/events/stream?x=1").
  virtual std::string_view Target() const = 0;
  // The path of the target, without query ("/events/stream").
  virtual std::string_view Path() const = 0;
  virtual const Headers& Header() const = 0;
  // The peer's address, "127.0.0.1:40000" or "[::1]:40000"; empty where the request did not come from a
  // socket.
  virtual std::string_view RemoteAddress() const { return {}; }

  // The body, read as it arrives: Read returns 0 at its end and an error when the connection breaks off
  // or the body is malformed. Reading first answers "Expect: 100-continue" when the client asked for it.
  // A handler that does not read the body to its end leaves the connection to be closed after the
  // response.
  virtual base::ByteSource& Body() = 0;

  // Asks for the body to be read in batches from here on: a read waits until some kilobytes have arrived
  // or about 100 ms have passed, whichever comes first, instead of returning each small piece at once.
  // Meant for long-lived streams of small items that may be seen that much later: the handler's thread
  // then wakes a few times per second instead of once per item. A closed connection is still seen at
  // once; the last piece of a body may wait out the time. Does nothing where the body is not read from a
  // socket.
  virtual void BatchBodyReads() {}

  // Values attached by middleware for the handlers behind it ("readinessConditions", "routeName").
  void SetValue(const std::string& key, std::any value) { values_[key] = std::move(value); }
  // The value under `key` if it holds a T, else nullptr.
  template <class T>
  const T* GetValue(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : std::any_cast<T>(&it->second);
  }

 private:
  std::unordered_map<std::string, std::any> values_;
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // The headers of the response; changes after WriteHeader have no effect.
  virtual Headers& Header() = 0;
  // Sets the status (once; later calls are ignored). Not calling it means 200.
  virtual void WriteHeader(int status) = 0;
  // Appends to the body; sets status 200 first when none was set. A body written without a
  // "Content-Type" gets one from its first bytes: "text/xml; charset=utf-8" for an XML declaration,
  // "text/html; charset=utf-8" for HTML, "application/json" is never guessed, other text gives
  // "text/plain; charset=utf-8", binary data "application/octet-stream".
  virtual base::Result<void> Write(std::string_view data) = 0;
  // The status set so far, or 0 when none was set yet.
  virtual int Status() const = 0;
};

class Handler {
 public:
  virtual ~Handler() = default;
  virtual void ServeHttp(ResponseWriter& writer, Request& request) = 0;
};

using HandlerFunc = std::function<void(ResponseWriter&, Request&)>;

// A handler made of a function.
std::shared_ptr<Handler> MakeHandler(HandlerFunc function);

// Wraps a handler in another: middleware runs code before and after the handler it wraps.
using Middleware = std::function<std::shared_ptr<Handler>(std::shared_ptr<Handler>)>;

// The content type a body gets from its first bytes when the handler set none (see ResponseWriter::Write).
std::string DetectContentType(std::string_view data);

}  // namespace platform::http

// The program's one HTTPS client (libcurl): GET requests with certificate and
// host-name checks always on, bounded bodies, and time-outs for servers that
// stop answering.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace updater {

// The shared client. Cheap to copy; copies behave alike.
struct Client {
  std::string user_agent;
  // A test build may trust one extra certificate authority file instead of the
  // system's store; empty means the system's.
  std::string ca_file;
};

// The process-wide client, built on first use; the process ends with
// "http client" when the HTTP library cannot start.
const Client& client();

struct Request {
  std::string url;
  // Bodies beyond this many bytes fail the request, whatever the server announces.
  size_t max_bytes = 0;
  // Off: plain "http://" is allowed for this address (redirects stay https only).
  bool https_only = true;
  // The whole request, connection included, ends after this many seconds, so
  // that a server trickling its answer cannot hold the caller for hours.
  long deadline_secs = 60;
  // A transfer slower than slow_bytes a second for slow_secs is given up early.
  long slow_bytes = 1024;
  long slow_secs = 60;
  // When set, the body goes here piece by piece instead of into the response;
  // false from it fails the request.
  std::function<bool(std::string_view)> sink;
};

struct Response {
  long status = 0;
  std::string body;
};

// Nothing when the request could not be made or its body not received whole
// (connection, TLS, time-out, a body over the limit, a redirect that is not
// https, a sink that refused a piece).
std::optional<Response> http_get(const Client& client, const Request& request);

}  // namespace updater

/*
 * Makes HTTPS GET requests through libcurl. client() runs the library's one-time start and builds
 * the shared Client, and http_get sets up one easy handle per call with its options and headers.
 * Each piece of the body passes through on_data, which keeps a running count in a Body. Pieces go
 * to the request's sink when one is set, otherwise into a buffer that becomes the response body.
 */
#include "updater/http.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

#include "util/fatal.h"
#include "util/identity.h"

namespace updater {
namespace {

constexpr long kConnectTimeoutSecs = 30;
constexpr long kMaxRedirects = 10;

// Per-transfer state for on_data, living on http_get's stack for the length of curl_easy_perform;
// received never exceeds max_bytes.
struct Body {
  CURL* handle = nullptr;
  size_t max_bytes = 0;
  size_t received = 0;
  std::string data;
  bool sized = false;
  const std::function<bool(std::string_view)>* sink = nullptr;
};

size_t on_data(char* ptr, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t n = size * count;
  // received is at most max_bytes, so the subtraction cannot wrap; with max 100, received 90 and n
  // 20, 20 > 10 and the short return makes curl end the transfer with a write error.
  if (n > body->max_bytes - body->received) return 0;  // over the limit: the transfer fails
  body->received += n;
  // A set sink takes every piece and data stays empty, so the response body is empty then.
  if (*body->sink) return (*body->sink)(std::string_view(ptr, n)) ? n : 0;
  // The announced length is read once, at the first piece.
  if (!body->sized) {
    body->sized = true;
    curl_off_t announced = -1;
    // The announced length only helps to size the buffer; never trusted beyond the limit.
    if (curl_easy_getinfo(body->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > 0 && static_cast<uint64_t>(announced) <= body->max_bytes) {
      body->data.reserve(static_cast<size_t>(announced));
    }
  }
  body->data.append(ptr, n);
  return n;
}

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The HTTP library's one-time start, before any thread uses it.
bool library_ready() {
  // A function-local static is initialized once even when threads race, so curl_global_init runs
  // once and a failure stays remembered.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

}  // namespace

const Client& client() {
  static const Client shared = [] {
    if (!library_ready()) util::fatal("http client");
    Client c;
    c.user_agent = util::kUserAgent;
#if HL_UPDATE_TESTING
    if (const char* ca = std::getenv("ZQX_UPDATE_CA_FILE")) c.ca_file = ca;
#endif
    return c;
  }();
  return shared;
}

std::optional<Response> http_get(const Client& client, const Request& request) {
  if (!library_ready()) return std::nullopt;
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return std::nullopt;
  CURL* h = easy.get();
  Body body;
  body.handle = h;
  body.max_bytes = request.max_bytes;
  body.sink = &request.sink;
  std::unique_ptr<curl_slist, ListFree> headers(curl_slist_append(nullptr, "Accept: */*"));
  const std::string agent = "user-agent: " + client.user_agent;
  headers.reset(curl_slist_append(headers.release(), agent.c_str()));
  if (!headers) return std::nullopt;

  bool set = true;
  // Once a setopt fails, set stays false and the && skips the remaining setopt calls.
  auto opt = [&](CURLoption option, auto value) { set = set && curl_easy_setopt(h, option, value) == CURLE_OK; };
  opt(CURLOPT_URL, request.url.c_str());
  opt(CURLOPT_HTTPGET, 1L);
  opt(CURLOPT_HTTPHEADER, headers.get());
  opt(CURLOPT_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
  opt(CURLOPT_FOLLOWLOCATION, 1L);
  opt(CURLOPT_MAXREDIRS, kMaxRedirects);
  // Redirects may only go to https, even when the first address may be plain http.
  opt(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  opt(CURLOPT_SSL_VERIFYPEER, 1L);
  opt(CURLOPT_SSL_VERIFYHOST, 2L);
  opt(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSecs);
  opt(CURLOPT_TIMEOUT, request.deadline_secs);
  opt(CURLOPT_LOW_SPEED_LIMIT, request.slow_bytes);
  opt(CURLOPT_LOW_SPEED_TIME, request.slow_secs);
  // Lets curl refuse a body whose announced size is already over the limit; on_data still counts
  // bytes that come unannounced.
  opt(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
  // Keeps curl from using signals for its time-outs.
  opt(CURLOPT_NOSIGNAL, 1L);
  opt(CURLOPT_WRITEFUNCTION, on_data);
  opt(CURLOPT_WRITEDATA, &body);
#if HL_UPDATE_TESTING
  if (!client.ca_file.empty()) opt(CURLOPT_CAINFO, client.ca_file.c_str());
#endif
  if (!set) return std::nullopt;
  // Covers failed connections and time-outs, and also a piece that on_data refused.
  if (curl_easy_perform(h) != CURLE_OK) return std::nullopt;
  Response response;
  // The status is not checked here: a 404 with a body is still a Response.
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status) != CURLE_OK) return std::nullopt;
  response.body = std::move(body.data);
  return response;
}

}  // namespace updater

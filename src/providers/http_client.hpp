#pragma once
// One outbound HTTP exchange over libcurl: HTTP/1.1, http and https only,
// TLS 1.2+ with verification always on, a total time limit, redirects
// followed by us (at most 10) so the proxy is decided per hop and the bearer
// key never goes to another origin. A fresh handle per call; nothing pooled.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.hpp"
#include "providers/proxy.hpp"

namespace qavo::providers {

// Seams for tests only; the commands run with the defaults.
struct TransportOptions {
  // Extra trusted certificate authority (PEM file) for a loopback TLS server.
  std::string testCaFile;
  // Replaces the desktop's proxy settings and the process environment.
  std::optional<system::SystemProxySettings> systemProxy;
  std::optional<EnvLookup> env;
  // Replaces the commands' time limits.
  std::optional<std::chrono::milliseconds> timeLimit;
  // Replaces the commands' body size limits.
  std::optional<uint64_t> maxBodyBytes;
  // Replaces the size limit of a picture uploaded from a file.
  std::optional<uint64_t> maxUploadBytes;
};

// Where the body of the final response goes instead of HttpResponse::body.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // Takes the next bytes; false stops the exchange, which then fails with
  // failure().
  virtual bool write(const char* data, size_t size) = 0;
  virtual std::string failure() const = 0;
};

// Where the request body comes from instead of HttpRequest::body: read in
// pieces while it is sent, from its first byte again on each hop that keeps it.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual uint64_t size() const = 0;
  // Back to the first byte; false fails the exchange with failure().
  virtual bool rewind() = 0;
  // Up to `size` next bytes; 0 only once size() bytes were given; -1 fails
  // the exchange with failure().
  virtual long long read(char* data, size_t size) = 0;
  virtual std::string failure() const = 0;
};

// The most body bytes an exchange reads, and its failure text beyond that.
struct BodyLimit {
  uint64_t maxBytes = 0;
  std::string refusal;
};

struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Authorization
  std::optional<std::string> body;
  std::optional<std::string> bearer;  // sent only to the first address's origin
  std::chrono::milliseconds timeLimit{90000};
  std::optional<BodyLimit> bodyLimit;  // a declared or received body beyond it fails
  BodySink* sink = nullptr;            // not owned
  BodySource* source = nullptr;        // not owned; instead of `body`
};

struct HttpResponse {
  long status = 0;
  // Header lines of the final response, in order, raw value bytes.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct ClientConfig {
  // nullopt: environment proxies only (downloads).
  std::optional<ProxyPlan> plan;
  EnvLookup env;
  std::string testCaFile;
};

// Errors come back classified: "provider_<class>: <description>".
// `readBody` false stops after the headers of a non-2xx final response
// (downloads do not keep those bodies).
Result<HttpResponse> http_exchange(const HttpRequest& request, const ClientConfig& config,
                                   bool stopOnErrorStatus = false);

// Validates a proxy choice before sending; a failure is the builder's text.
Result<bool> check_proxy_plan(const ProxyPlan& plan);

// Header and trailer lines of one response (1xx blocks included) together
// are read up to this size; beyond it the exchange fails with
// head_too_large_text(), since libcurl keeps every line it is handed.
inline constexpr uint64_t kMaxHeadBytes = uint64_t{1} << 20;
std::string head_too_large_text();

// The header block of an exchange as libcurl hands it over, line by line.
struct ResponseHead {
  long status = 0;
  // Header lines of the final response, in order, raw value bytes.
  std::vector<std::pair<std::string, std::string>> headers;
  bool headersDone = false;
  // A redirect we follow, or an error status the caller won't keep: the
  // transfer stops after the headers, so a slow or broken body can't turn
  // the answer into a time-out or a read failure.
  bool stoppedAtHeaders = false;
  bool stopOnErrorStatus = false;
  // Bytes of every line handed over so far; past kMaxHeadBytes the
  // transfer stops and headTooLarge is set.
  uint64_t headBytes = 0;
  bool headTooLarge = false;
};

// Takes one header line (its line break may be included); false ends the
// transfer after the headers.
bool read_response_header_line(ResponseHead& head, std::string_view lineText);

// Lower-case names; values of tab and 0x20..0x7E only; later values win.
std::vector<std::pair<std::string, std::string>> collect_response_headers(
    const std::vector<std::pair<std::string, std::string>>& raw);

// Invalid sequences become U+FFFD (one per maximal invalid subpart).
std::string utf8_lossy(const std::string& bytes);

// The "provider_" class of a failed exchange from libcurl's code, whether the
// final headers had arrived, whether a connection was made and the system
// error number libcurl saw (0 when none).
std::string transport_failure_class(int curlCode, bool headersDone, bool connected, long osErrno);

// The text of a failed exchange: "{class}: {Chinese: what happened, what to
// do}（{what failed} for url ({url}): {libcurl's detail}）" for a time-out and a
// failed name look-up, secure connection or connection; the classes without
// a sentence of their own keep "{class}: {what failed} for url (…): {detail}".
std::string transport_failure_text(const std::string& kind, bool reading, const std::string& url,
                                   const std::string& detail);

bool is_token(const std::string& text);

// "scheme://host:port/..." without user name or password, for messages.
std::string redact_url(const std::string& url);

}  // namespace qavo::providers

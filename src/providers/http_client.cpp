/*
 * Sends one HTTP request through libcurl and follows redirects in its own loop until a final
 * answer or a failure. http_exchange checks the address, then builds a fresh handle and Exchange
 * for each hop; the callbacks fill that Exchange with header lines and pass body bytes to the sink
 * or the body string. A callback that refuses data leaves its reason in the Exchange, so those
 * flags are read before libcurl's code is turned into a class and a text. Method, body, headers
 * and bearer key carry over between hops unless a redirect changes them, and one deadline covers
 * all hops.
 */
#include "providers/http_client.hpp"
#include "lib/utf8.hpp"

#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace qavo::providers {
namespace {

using Clock = std::chrono::steady_clock;

void curl_global() {
  // The function-local static runs the set-up once, and threads arriving during the first call
  // wait for it.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)ready;
}

// Owns one libcurl address handle: a new one by default, or a duplicate handed to the second
// constructor. Copying is deleted because two owners would clean up the same handle twice.
struct UrlHandle {
  CURLU* h = curl_url();
  UrlHandle() = default;
  explicit UrlHandle(CURLU* dup) : h(dup) {}
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;
  ~UrlHandle() {
    if (h) curl_url_cleanup(h);
  }
  // Returns a copy of the part and frees libcurl's string. A missing part and a failed read both
  // give an empty string, which check_target relies on to notice a missing host.
  std::string get(CURLUPart part, unsigned flags = 0) const {
    char* out = nullptr;
    std::string s;
    if (curl_url_get(h, part, &out, flags) == CURLUE_OK && out) s = out;
    curl_free(out);
    return s;
  }
};

// Changes ASCII letters only, so the result does not depend on the locale and other bytes pass
// through.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string trim_ows(const std::string& s) {
  // The line's own CR LF is gone already; only blanks and tabs are trimmed,
  // the same at both ends.
  size_t b = s.find_first_not_of(" \t");
  // A value made only of blanks becomes empty; otherwise inner blanks stay, so " a b " gives "a
  // b".
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Parses an address as a browser would take it: spaces become %20 and
// bytes outside ASCII are percent-encoded (existing escapes stay); control
// characters are refused. No scheme is ever guessed.
CURLUcode set_address(CURLU* h, const std::string& url) {
  // Spaces are replaced before libcurl sees them, since its own encoding would write a plus sign
  // for a space in the query.
  std::string spaced;
  spaced.reserve(url.size());
  for (char c : url) {
    if (c == ' ') spaced += "%20";
    else spaced += c;
  }
  // Unknown schemes are let through here so that check_target can refuse them with its own text.
  // On a handle that already holds an address, a relative text is resolved against it, which the
  // redirect step depends on.
  return curl_url_set(h, CURLUPART_URL, spaced.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE);
}

// http(s) with a host; never guesses a scheme.
std::string check_target(const UrlHandle& url) {
  std::string scheme = lower(url.get(CURLUPART_SCHEME));
  // The result is the reason for a refusal; an empty string means the address is accepted.
  if (scheme != "http" && scheme != "https") return "URL scheme is not allowed";
  if (url.get(CURLUPART_HOST).empty()) return "URL has no host";
  return {};
}

std::string origin_of(const UrlHandle& url) {
  std::string scheme = lower(url.get(CURLUPART_SCHEME));
  std::string port = url.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  return scheme + "://" + lower(url.get(CURLUPART_HOST)) + ":" + port;
}

bool is_tls_code(CURLcode rc) {
  switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

// State of a single hop, shared by all callbacks through their user pointer. It extends
// ResponseHead so that on_header can pass it straight to read_response_header_line.
struct Exchange : ResponseHead {
  std::string body;
  CURL* handle = nullptr;
  const HttpRequest* request = nullptr;
  // Counts bytes given to the sink as well as those kept in body. With a limit set it never
  // exceeds maxBytes.
  uint64_t received = 0;
  bool checkedLength = false;
  BodySource* source = nullptr;
  std::optional<std::string> stopped;  // the body was refused: the exchange fails with this
};

size_t on_read(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const long long n = ex->source->read(data, size * count);
  if (n < 0) {
    // The source's own text is saved first, because libcurl would report the abort only as a
    // general code.
    ex->stopped = ex->source->failure();
    return CURL_READFUNC_ABORT;
  }
  return static_cast<size_t>(n);
}

int on_seek(void* user, curl_off_t offset, int origin) {
  auto* ex = static_cast<Exchange*>(user);
  // libcurl seeks when it has to send the body again. A BodySource can only go back to its first
  // byte, so other positions are declined.
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  return ex->source->rewind() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  const size_t n = size * count;
  // Any count other than n makes libcurl end with CURLE_WRITE_ERROR; http_exchange tells the
  // causes apart by headTooLarge and stoppedAtHeaders.
  return read_response_header_line(*static_cast<Exchange*>(user), std::string_view(data, n)) ? n : 0;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  const auto& limit = ex->request->bodyLimit;
  if (limit) {
    // A declared length beyond the limit stops before anything is kept.
    if (!ex->checkedLength) {
      ex->checkedLength = true;
      curl_off_t declared = -1;
      // The declared length is -1 when the server gives none, as with a chunked body; then only
      // the running count below applies.
      if (curl_easy_getinfo(ex->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK &&
          declared > 0 && static_cast<uint64_t>(declared) > limit->maxBytes) {
        ex->stopped = limit->refusal;
        return 0;
      }
    }
    // Written as a subtraction because received is never above maxBytes, while adding n to
    // received could overflow. With a limit of 100 and 90 received, 10 more bytes pass and 11 are
    // refused.
    if (n > limit->maxBytes - ex->received) {
      ex->stopped = limit->refusal;
      return 0;
    }
  }
  ex->received += n;
  if (BodySink* sink = ex->request->sink) {
    // Pieces the sink took before a refusal stay with it; nothing here takes them back.
    if (!sink->write(data, n)) {
      ex->stopped = sink->failure();
      return 0;
    }
    return n;
  }
  ex->body.append(data, n);
  return n;
}

std::string scrub(std::string text, const std::optional<std::string>& secret) {
  // An empty secret would match at position 0 again and again, so the loop would not end.
  if (!secret || secret->empty()) return text;
  size_t pos;
  while ((pos = text.find(*secret)) != std::string::npos) text.replace(pos, secret->size(), "***");
  return text;
}

std::string classify(CURLcode rc, const Exchange& ex, CURL* handle, const std::string& url, const char* errbuf) {
  // The error buffer usually says more than the code's general text, but it may be empty.
  std::string detail = errbuf && *errbuf ? errbuf : curl_easy_strerror(rc);
  curl_off_t connectTime = 0;
  curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connectTime);
  long osErrno = 0;
  curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &osErrno);
  std::string kind = transport_failure_class(static_cast<int>(rc), ex.headersDone, connectTime > 0, osErrno);
  // Selects the wording only: a time-out after the headers is told as a failed read of the body,
  // while name look-up, TLS and connection failures are told as failed sending.
  bool reading = ex.headersDone && kind != "provider_dns_failed" && kind != "provider_tls_failed" &&
                 kind != "provider_network_failed";
  return transport_failure_text(kind, reading, url, detail);
}

struct CurlFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::string transport_failure_class(int curlCode, bool headersDone, bool connected, long osErrno) {
  auto rc = static_cast<CURLcode>(curlCode);
  // Our own limit, or the system's timed-out error under a failed connect,
  // send or read (errno is only read for those: it may be left from an
  // earlier connect attempt).
  bool socketFailure = rc == CURLE_COULDNT_CONNECT || rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR;
  // Tested first, so a refused connect whose errno is ETIMEDOUT counts as a time-out and not as a
  // network failure.
  if (rc == CURLE_OPERATION_TIMEDOUT || (socketFailure && osErrno == ETIMEDOUT)) return "provider_timeout";
  if (rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY) return "provider_dns_failed";
  if (is_tls_code(rc)) return "provider_tls_failed";
  if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_PROXY) return "provider_network_failed";
  // The order decides for a receive error: after the headers it is a failed read, before them
  // without a connection a network failure, and before them with a connection an unknown error.
  if (headersDone) return "provider_response_read_failed";
  if ((rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR) && !connected) return "provider_network_failed";
  return "provider_unknown_error";
}

namespace {

// The seller's sentence for a failed exchange; no word of it may read as
// another class to the interface's classifier (no "超时" outside a time-out).
std::string_view transport_failure_sentence(const std::string& kind) {
  if (kind == "provider_timeout") return "服务商长时间没有回应。请稍后重试；一直超时请检查网络或代理设置。";
  if (kind == "provider_dns_failed") return "找不到服务商的地址。请检查 Base URL 是否写对，以及网络和代理设置后重试。";
  if (kind == "provider_tls_failed") return "与服务商的安全连接（TLS/证书）没有建立。请检查系统时间、代理设置和 Base URL 后重试。";
  if (kind == "provider_network_failed") return "连不上服务商。请检查网络、代理设置和 Base URL 后重试。";
  // Empty tells transport_failure_text to leave the sentence out and use the short form.
  return {};
}

}  // namespace

std::string transport_failure_text(const std::string& kind, bool reading, const std::string& url,
                                   const std::string& detail) {
  const std::string what = std::string(reading ? "error reading response body" : "error sending request") +
                           " for url (" + redact_url(url) + "): " + detail;
  const std::string_view sentence = transport_failure_sentence(kind);
  if (sentence.empty()) return kind + ": " + what;
  return kind + ": " + std::string(sentence) + "（" + what + "）";
}

bool is_token(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
    // strchr also finds the terminating zero of its list, so a zero byte has to be refused
    // separately.
    if (!ok || c == 0) return false;
  }
  return true;
}

std::string redact_url(const std::string& url) {
  UrlHandle u;
  // An address that cannot be parsed is replaced entirely, since its user name and password could
  // not be located and removed.
  if (set_address(u.h, url) != CURLUE_OK) return "<invalid url>";
  // Setting a part to null removes it from the handle.
  curl_url_set(u.h, CURLUPART_USER, nullptr, 0);
  curl_url_set(u.h, CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(u.h, CURLUPART_OPTIONS, nullptr, 0);
  return u.get(CURLUPART_URL);
}

// The qualified name and the string_view argument select the shared function instead of calling
// this one again.
std::string utf8_lossy(const std::string& bytes) { return qavo::utf8_lossy(std::string_view(bytes)); }

std::string head_too_large_text() {
  return "provider_response_read_failed: 读取响应失败：响应头与尾部字段合计超过 1 MiB 上限，已停止读取。";
}

// Works as a small state machine over successive lines: a status line starts a block, field lines
// fill it, and an empty line ends it. It keeps its place in head, so the lines must arrive in
// order with the same object.
bool read_response_header_line(ResponseHead& head, std::string_view lineText) {
  // Counts line breaks too and is not reset by a new status line, so a long run of 1xx blocks also
  // reaches the limit.
  head.headBytes += lineText.size();
  if (head.headBytes > kMaxHeadBytes) {
    head.headTooLarge = true;
    return false;
  }
  std::string line(lineText);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after 1xx): start over.
    head.headers.clear();
    // Needed so that the fields of the new block are not mistaken for trailers.
    head.headersDone = false;
    head.status = 0;
    size_t sp = line.find(' ');
    // For "HTTP/1.1 404 Not Found" the number starts after the first space and strtol stops at the
    // next one, giving 404. Without a space the status stays 0 and http_exchange asks libcurl for
    // it.
    if (sp != std::string::npos) head.status = std::strtol(line.c_str() + sp + 1, nullptr, 10);
    return true;
  }
  // Trailer fields after a chunked body are not response headers.
  if (head.headersDone) return true;
  if (line.empty()) {
    // The empty line after a 1xx block does not finish the headers, because the real response is
    // still to come.
    if (head.status >= 200) {
      head.headersDone = true;
      bool redirect = head.status == 301 || head.status == 302 || head.status == 303 || head.status == 307 ||
                      head.status == 308;
      bool hasLocation = false;
      for (const auto& header : head.headers)
        if (lower(header.first) == "location") hasLocation = true;
      // A redirect without a Location is the final answer.
      if ((redirect && hasLocation) || (head.stopOnErrorStatus && (head.status < 200 || head.status > 299))) {
        head.stoppedAtHeaders = true;
        return false;  // ends the transfer (CURLE_WRITE_ERROR), seen as intended below
      }
    }
    return true;
  }
  size_t colon = line.find(':');
  // A line without a colon or without a name is skipped and does not fail the exchange.
  if (colon == std::string::npos || colon == 0) return true;
  head.headers.emplace_back(line.substr(0, colon), trim_ows(line.substr(colon + 1)));
  return true;
}

std::vector<std::pair<std::string, std::string>> collect_response_headers(
    const std::vector<std::pair<std::string, std::string>>& raw) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : raw) {
    bool clean = true;
    for (unsigned char c : value)
      if (c != '\t' && (c < 0x20 || c > 0x7E)) clean = false;
    // Skipping comes before the look-up, so an unusable later value does not displace an earlier
    // usable one.
    if (!clean) continue;
    std::string key = lower(name);
    bool replaced = false;
    for (auto& entry : out) {
      if (entry.first == key) {
        // The entry keeps the place of its first appearance: X-A: 1, B: 2, x-a: 3 becomes x-a: 3,
        // b: 2.
        entry.second = value;
        replaced = true;
      }
    }
    if (!replaced) out.emplace_back(key, value);
  }
  return out;
}

Result<bool> check_proxy_plan(const ProxyPlan& plan) {
  if (!plan.fixed) return true;
  UrlHandle u;
  // No flag for guessing is set, so the proxy address must name its scheme as well as a host.
  if (curl_url_set(u.h, CURLUPART_URL, plan.fixed->c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      u.get(CURLUPART_HOST).empty())
    return fail("builder error: invalid proxy address (" + redact_url(*plan.fixed) + ")");
  return true;
}

Result<HttpResponse> http_exchange(const HttpRequest& request, const ClientConfig& config, bool stopOnErrorStatus) {
  curl_global();
  // Fixed once before the loop. With a limit of 90 s and 30 s spent on the first hop, the second
  // gets the remaining 60 s.
  const auto deadline = Clock::now() + request.timeLimit;

  auto current = std::make_unique<UrlHandle>();
  if (CURLUcode uc = set_address(current->h, request.url);
      uc != CURLUE_OK) {
    return fail(std::string("provider_unknown_error: builder error: ") + curl_url_strerror(uc));
  }
  if (std::string why = check_target(*current); !why.empty()) {
    return fail("provider_unknown_error: builder error for url (" + redact_url(request.url) + "): " + why);
  }
  // Later hops are compared with this origin, not with the hop before them.
  const std::string firstOrigin = origin_of(*current);
  // A header value holds no control characters: a key with a line break
  // would otherwise add header lines of its own. The key stays out of the text.
  if (request.bearer) {
    for (unsigned char c : *request.bearer) {
      if ((c < 0x20 && c != '\t') || c == 0x7F) {
        return fail("provider_unknown_error: builder error for url (" + redact_url(request.url) +
                    "): invalid Authorization header value");
      }
    }
  }

  // Working copies, since a redirect may change the method or drop the body, the content type and
  // the key for the hops that follow.
  std::string method = request.method;
  std::optional<std::string> body = request.body;
  BodySource* source = request.source;
  auto headers = request.headers;
  std::optional<std::string> bearer = request.bearer;

  for (int hop = 0;; ++hop) {
    const std::string url = current->get(CURLUPART_URL);
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Must end here: libcurl takes a time-out of 0 as no limit at all.
    if (remaining.count() <= 0) {
      return fail(transport_failure_text("provider_timeout", false, url, "operation timed out"));
    }
    std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
    if (!handle) return fail("provider_unknown_error: builder error: libcurl handle unavailable");
    CURL* h = handle.get();
    char errbuf[CURL_ERROR_SIZE] = {0};
    Exchange ex;
    ex.stopOnErrorStatus = stopOnErrorStatus;
    ex.handle = h;
    ex.request = &request;
    ex.source = source;

    // libcurl keeps this pointer instead of copying the address, so current must outlive its use
    // by the handle.
    curl_easy_setopt(h, CURLOPT_CURLU, current->h);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are left to the loop below, which rechecks address, proxy and key for each hop.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    if (!config.testCaFile.empty()) {
      curl_easy_setopt(h, CURLOPT_CAINFO, config.testCaFile.c_str());
      curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, config.testCaFile.c_str());
    }
    // Keeps libcurl from using signals for time-outs, which do not work well in a process with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(remaining.count()));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    // Without this a proxy's reply to CONNECT would reach on_header, and its status 200 and empty
    // line would look like the end of the real headers.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);

    // Our decision, always both options: libcurl's environment rules differ.
    std::string proxy = config.plan ? config.plan->for_url(url, config.env) : environment_proxy_for(url, config.env);
    // Decided from this hop's address, since a redirect may lead to a host that needs another
    // proxy or none.
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");

    if (method == "HEAD") {
      // Tells libcurl not to wait for a body that a HEAD answer does not carry, even if it
      // declares a length.
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (method == "GET" && !body) {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    if (body) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      // libcurl does not copy these bytes, so body lives outside the loop and is not touched until
      // the transfer is over. The explicit size lets it contain zero bytes.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    } else if (source) {
      // An earlier hop may have read the source already, as before a 307, so each hop starts it
      // again.
      if (!source->rewind()) return fail(source->failure());
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(source->size()));
      curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
      curl_easy_setopt(h, CURLOPT_READDATA, &ex);
      curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, on_seek);
      curl_easy_setopt(h, CURLOPT_SEEKDATA, &ex);
    }
    const bool hasBody = body || source;
    // Both ways of attaching a body make libcurl send POST, so other methods must be named. PUT is
    // named with or without a body, and POST only when it has none.
    if (method != "GET" && method != "HEAD" && !(method == "POST" && hasBody)) {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "GET" && hasBody) {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
    }

    curl_slist* list = nullptr;
    // A name with nothing after the colon removes the header. Otherwise libcurl may announce a
    // larger body with Expect: 100-continue and wait for an answer.
    list = curl_slist_append(list, "Expect:");
    bool hasContentType = false;
    for (const auto& [name, value] : headers) {
      if (lower(name) == "content-type") hasContentType = true;
      list = curl_slist_append(list, (name + ": " + value).c_str());
    }
    // Removes the form content type that libcurl would add to a body by itself.
    if (hasBody && !hasContentType) list = curl_slist_append(list, "Content-Type:");
    if (bearer) list = curl_slist_append(list, ("Authorization: Bearer " + *bearer).c_str());
    // libcurl does not copy the list, so it has to stay alive until the transfer has ended.
    std::unique_ptr<curl_slist, SlistFree> headerList(list);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

    CURLcode rc = curl_easy_perform(h);
    // The callbacks' own reasons come first, as libcurl's code for these cases says only that a
    // callback stopped.
    if (ex.stopped) return fail(*ex.stopped);
    if (ex.headTooLarge) return fail(head_too_large_text());
    // A write error with this flag is the intended stop after the headers and goes on as a normal
    // answer.
    bool stopped = rc == CURLE_WRITE_ERROR && ex.stoppedAtHeaders;
    // libcurl's detail text may repeat what was sent, so the key is masked before the text leaves.
    if (rc != CURLE_OK && !stopped) return fail(scrub(classify(rc, ex, h, url, errbuf), bearer));

    long status = ex.status;
    if (status == 0) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    std::optional<std::string> location;
    for (const auto& [name, value] : ex.headers)
      if (lower(name) == "location") location = value;

    // An error status such as 404 is also returned as a response; failures are kept for exchanges
    // that did not complete. A body that went to a sink is not in response.body.
    if (!redirect || !location) {
      HttpResponse response;
      response.status = status;
      response.headers = std::move(ex.headers);
      response.body = std::move(ex.body);
      return response;
    }

    // hop counts the redirects already followed: at hop 9 the tenth is still taken, at hop 10 the
    // eleventh fails.
    if (hop + 1 > 10) {
      return fail("provider_unknown_error: error following redirect for url (" + redact_url(url) +
                  "): too many redirects");
    }
    auto next = std::make_unique<UrlHandle>(curl_url_dup(current->h));
    if (set_address(next->h, *location) != CURLUE_OK ||
        !check_target(*next).empty()) {
      return fail("provider_unknown_error: error following redirect for url (" + redact_url(url) +
                  "): redirect to an address that is not http or https");
    }
    // 307 and 308 repeat the request with its method and body. 303 changes everything but HEAD to
    // GET, and 301 or 302 do so only for POST, so a PUT answered with 302 is sent again as PUT.
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
      if (method != "HEAD") method = "GET";
      body.reset();
      source = nullptr;
      // The content type described the body that was just dropped.
      std::erase_if(headers, [](const auto& hdr) { return lower(hdr.first) == "content-type"; });
    }
    // Once cleared, the key stays off for the remaining hops, even if one of them returns to the
    // first origin.
    if (origin_of(*next) != firstOrigin) bearer.reset();  // never handed to another origin
    handle.reset();  // it still points at the address about to be replaced
    current = std::move(next);
  }
}

}  // namespace qavo::providers

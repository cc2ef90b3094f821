// provider_request against the loopback fake.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <thread>

#include "gateway_support.hpp"

namespace qavo::providers {
namespace {

using testing::GatewayTest;
using testing::kTestKey;

TEST_F(GatewayTest, RequestCarriesBearerAndCompactSortedJson) {
  Json body = Json::parse(R"({"stream":false,"model":"gpt-4o-mini","messages":[{"role":"user","content":"你好"}]})");
  auto r = provider_request_with(options, kRef, fake->base() + "/v1/chat/completions", "POST", body);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(page_reply(r)["status"], 200);
  EXPECT_EQ(Json::parse(page_reply(r)["body"].get<std::string>())["choices"][0]["message"]["content"], "OK");

  auto sent = recorded("/v1/chat/completions");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(testing::base64_decode(sent[0]["bodyBase64"]),
            R"({"messages":[{"content":"你好","role":"user"}],"model":"gpt-4o-mini","stream":false})");
  EXPECT_EQ(header(sent[0], "Authorization"), std::string("Bearer ") + kTestKey);
  EXPECT_EQ(header(sent[0], "Content-Type"), "application/json");
  EXPECT_EQ(header(sent[0], "Accept"), "*/*");
  EXPECT_EQ(header(sent[0], "User-Agent"), std::nullopt);
  EXPECT_EQ(header(sent[0], "Expect"), std::nullopt);
}

TEST_F(GatewayTest, NoBodyMeansNoContentType) {
  for (const auto& body : {std::optional<Json>{}, std::optional<Json>{Json(nullptr)}}) {
    fake->reset();
    auto r = provider_request_with(options, kRef, fake->base() + "/v1/models", "GET", body);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(page_reply(r)["status"], 200);
    EXPECT_EQ(page_reply(r)["headers"]["content-type"], "application/json");
    auto sent = recorded("/v1/models");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "GET");
    EXPECT_EQ(header(sent[0], "Content-Type"), std::nullopt);
    EXPECT_EQ(sent[0]["bodyBase64"], "");
  }
  // A body with GET is still sent.
  fake->reset();
  auto r = provider_request_with(options, kRef, fake->base() + "/echo", "GET", Json{{"q", 1}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(Json::parse(page_reply(r)["body"].get<std::string>())["body"], R"({"q":1})");
}

TEST_F(GatewayTest, ParallelRequestsKeepTheirOwnAnswers) {
  std::vector<std::future<Result<RawJson>>> calls;
  for (int i = 0; i < 8; ++i) {
    calls.push_back(std::async(std::launch::async, [this, i] {
      return provider_request_with(options, kRef, fake->base() + "/echo", "POST", Json{{"i", i}});
    }));
  }
  for (int i = 0; i < 8; ++i) {
    auto r = calls[i].get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(Json::parse(page_reply(r)["body"].get<std::string>())["body"], "{\"i\":" + std::to_string(i) + "}");
  }
}

TEST_F(GatewayTest, ErrorStatusesAreResponses) {
  ASSERT_TRUE(save_provider_key(AppHandle{}, "provider:wrong", "sk-wrong").ok());
  auto r = provider_request_with(options, "provider:wrong", fake->base() + "/v1/models", "GET", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(page_reply(r)["status"], 401);
  EXPECT_NE(page_reply(r)["body"].get<std::string>().find("invalid_api_key"), std::string::npos);
  // Declared member order: status, body, headers.
  const std::string& text = r.value().text;
  EXPECT_EQ(text.rfind("{\"status\":401,\"body\":\"", 0), 0u) << text;
  EXPECT_NE(text.find("\",\"headers\":{"), std::string::npos) << text;
}

// A reply beyond the limit fails with its own text, declared or not, for a
// request and an upload alike; one of exactly the limit is answered whole.
TEST_F(GatewayTest, RepliesBeyondTheLimitFail) {
  constexpr uint64_t kLimit = (1u << 20) + 5;
  options.maxBodyBytes = kLimit;
  struct Case {
    uint64_t size;
    bool declare;
    bool answered;
  };
  const Case cases[] = {{kLimit + 1, true, false}, {kLimit + 1, false, false}, {kLimit, false, true}};
  for (const auto& c : cases) {
    for (const bool upload : {false, true}) {
      const std::string what = std::to_string(c.size) + (c.declare ? " declared" : " undeclared") +
                               (upload ? " upload" : " request");
      fake->script({{"rules", {{{"path", "/big"}, {"action", "big"}, {"size", c.size}, {"declare", c.declare}}}}});
      auto r = upload ? upload_image_to_provider(options, kRef, fake->base() + "/big", "a.png", "image/png", {1})
                      : provider_request_with(options, kRef, fake->base() + "/big", "GET", std::nullopt);
      if (c.answered) {
        ASSERT_TRUE(r.ok()) << what << ": " << r.error();
        EXPECT_EQ(page_reply(r)["body"].get<std::string>().size(), c.size) << what;
      } else {
        ASSERT_FALSE(r.ok()) << what;
        EXPECT_EQ(r.error(), reply_too_large_text()) << what;
      }
    }
  }
}

TEST_F(GatewayTest, TheRealReplyLimitIs64MiB) {
  fake->script({{"rules", {{{"path", "/huge"}, {"action", "big"}, {"size", (uint64_t{64} << 20) + 1}}}}});
  auto r = provider_request_with(options, kRef, fake->base() + "/huge", "GET", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), reply_too_large_text());
  EXPECT_EQ(r.error().rfind("provider_response_read_failed: ", 0), 0u);
  EXPECT_NE(r.error().find("64 MiB"), std::string::npos);
}

TEST_F(GatewayTest, HeadersKeepTheLastCleanValue) {
  std::string raw =
      "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSET-COOKIE: b=2\r\nX-Kept: early\r\nX-Kept: caf\xc3\xa9\r\n"
      "X-Ctl: v\x01w\r\nX-Tab: a\tb\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi";
  fake->script({{"rules", {{{"path", "/raw"}, {"action", "raw"}, {"raw", testing::base64_encode(raw)}}}}});
  auto r = provider_request_with(options, kRef, fake->base() + "/raw", "GET", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  const Json reply = page_reply(r);
  const auto& headers = reply["headers"];
  EXPECT_EQ(headers["set-cookie"], "b=2");
  EXPECT_EQ(headers["x-kept"], "early");
  EXPECT_FALSE(headers.contains("x-ctl"));
  EXPECT_EQ(headers["x-tab"], "a\tb");
  EXPECT_EQ(page_reply(r)["body"], "hi");
}

TEST_F(GatewayTest, TrailerFieldsAreNotHeaders) {
  std::string raw =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Checksum\r\nX-Checksum: head\r\n"
      "Connection: close\r\n\r\n2\r\nhi\r\n0\r\nX-Checksum: tail\r\nX-Late: 1\r\n\r\n";
  fake->script({{"rules", {{{"path", "/trailer"}, {"action", "raw"}, {"raw", testing::base64_encode(raw)}}}}});
  auto r = provider_request_with(options, kRef, fake->base() + "/trailer", "GET", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(page_reply(r)["body"], "hi");
  EXPECT_EQ(page_reply(r)["headers"]["x-checksum"], "head");
  EXPECT_FALSE(page_reply(r)["headers"].contains("x-late"));
}

// Header and trailer lines together are held to 1 MiB: past it a reply
// fails instead of being kept line by line, for a request and a download
// alike (a download then saves nothing); below it the reply is whole.
TEST_F(GatewayTest, HeaderAndTrailerLinesAreHeldTo1MiB) {
  struct Case {
    int headerLines, trailerLines;
    bool answered;
  };
  const Case cases[] = {
      {200, 700, true},   // about 0.9 MiB in all
      {0, 1100, false},   // trailers alone past the limit
      {250, 800, false},  // neither alone, both together
  };
  for (const auto& c : cases) {
    for (const bool download : {false, true}) {
      const std::string what = std::to_string(c.headerLines) + "+" + std::to_string(c.trailerLines) +
                               (download ? " download" : " request");
      fake->script({{"rules",
                     {{{"path", "/padded"}, {"action", "padded"}, {"headerLines", c.headerLines},
                       {"trailerLines", c.trailerLines}, {"lineSize", 1024}}}}});
      if (download) {
        auto r = download_remote_asset_with(options, AppHandle{}, fake->base() + "/padded", "p.json", "t",
                                            env->workspace().string());
        if (c.answered) {
          ASSERT_TRUE(r.ok()) << what << ": " << r.error();
          EXPECT_EQ(r.value()["bytes"], 2) << what;
        } else {
          ASSERT_FALSE(r.ok()) << what;
          EXPECT_EQ(r.error(), head_too_large_text()) << what;
        }
      } else {
        auto r = provider_request_with(options, kRef, fake->base() + "/padded", "GET", std::nullopt);
        if (c.answered) {
          ASSERT_TRUE(r.ok()) << what << ": " << r.error();
          EXPECT_EQ(page_reply(r)["body"], "{}") << what;
          EXPECT_TRUE(page_reply(r)["headers"].contains("x-head-199")) << what;
          EXPECT_FALSE(page_reply(r)["headers"].contains("x-trail-0")) << what;
        } else {
          ASSERT_FALSE(r.ok()) << what;
          EXPECT_EQ(r.error(), head_too_large_text()) << what;
        }
      }
    }
  }
  // Only the answered download left a file.
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(env->workspace()))
    files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);
  EXPECT_EQ(head_too_large_text().rfind("provider_response_read_failed: 读取响应失败：", 0), 0u);
}

// The 64 MiB reply limit holds the body to the size it takes in the reply
// text the page receives: a control byte grows to six bytes there (\u0001)
// and a broken UTF-8 byte to three (U+FFFD). A reply just inside is answered
// with every character; one byte more is refused.
TEST_F(GatewayTest, ReplyLimitCountsTheTextThePageReceives) {
  struct Case {
    int fill;
    size_t grown;          // bytes each one takes in the reply text
    std::string decoded;   // what each one is in the body the page reads
  };
  const Case cases[] = {{0x01, 6, "\x01"}, {0xFF, 3, "\xEF\xBF\xBD"}};
  for (const auto& c : cases) {
    const uint64_t inside = (uint64_t{64} << 20) / c.grown;
    for (const uint64_t size : {inside, inside + 1}) {
      const std::string what = std::to_string(c.fill) + " x " + std::to_string(size);
      fake->script({{"rules", {{{"path", "/grown"}, {"action", "big"}, {"size", size}, {"fill", c.fill}}}}});
      auto r = provider_request_with(options, kRef, fake->base() + "/grown", "GET", std::nullopt);
      if (size == inside) {
        ASSERT_TRUE(r.ok()) << what << ": " << r.error();
        const std::string body = page_reply(r)["body"].get<std::string>();
        ASSERT_EQ(body.size(), size * c.decoded.size()) << what;
        for (size_t at = 0; at < body.size(); at += c.decoded.size())
          if (body.compare(at, c.decoded.size(), c.decoded) != 0) FAIL() << what << " differs at " << at;
      } else {
        ASSERT_FALSE(r.ok()) << what;
        EXPECT_EQ(r.error(), reply_too_large_text()) << what;
      }
    }
  }
}

// A key is stored verbatim, but one that cannot be a header value must not
// add header lines of its own; nothing is sent and the key stays out of the text.
TEST_F(GatewayTest, KeyThatIsNoHeaderValueIsRefusedUnsent) {
  const std::string keys[] = {"sk-a\r\nX-Injected: 1", "sk-line\n", "sk-\x01ctl", "sk-del\x7f"};
  for (const auto& key : keys) {
    fake->reset();
    ASSERT_TRUE(save_provider_key(AppHandle{}, "provider:odd", key).ok());
    for (bool upload : {false, true}) {
      auto r = upload ? upload_image_to_provider(options, "provider:odd", fake->base() + "/echo", "a.png",
                                                 "image/png", {1})
                      : provider_request_with(options, "provider:odd", fake->base() + "/echo", "GET", std::nullopt);
      ASSERT_FALSE(r.ok()) << key;
      EXPECT_EQ(r.error().rfind("provider_unknown_error: ", 0), 0u) << r.error();
      EXPECT_EQ(r.error().find(key), std::string::npos) << r.error();
    }
    EXPECT_TRUE(fake->requests().empty()) << key;
  }
}

TEST_F(GatewayTest, BodiesAreDecodedLossily) {
  const std::pair<std::string, std::string> cases[] = {
      {"ok \xff\xfe end", "ok \xEF\xBF\xBD\xEF\xBF\xBD end"},
      {"cut \xe4\xb8", "cut \xEF\xBF\xBD"},
      {"中文", "中文"},
      {"", ""},
  };
  for (const auto& [sent, expected] : cases) {
    fake->script({{"rules", {{{"path", "/bytes"}, {"bodyBase64", testing::base64_encode(sent)}}}}});
    auto r = provider_request_with(options, kRef, fake->base() + "/bytes", "GET", std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(page_reply(r)["body"], expected);
  }
}

TEST_F(GatewayTest, FailuresComeInOrderKeyMethodAddress) {
  const std::string missingKey = "provider_key_missing: 请先保存 Provider API Key。keyring";
  struct Case {
    const char* what;
    std::string ref, method, url, prefix;
  };
  const std::string good = fake->base() + "/v1/models";
  const Case cases[] = {
      {"missing key first", "provider:none", "", "/relative", missingKey},
      {"empty method", kRef, "", "/relative", "无效请求方法：invalid HTTP method"},
      {"method with a space", kRef, "GE T", good, "无效请求方法：invalid HTTP method"},
      {"path only", kRef, "GET", "/v1/models", "provider_unknown_error: "},
      {"no scheme is not guessed", kRef, "GET", "127.0.0.1:" + std::to_string(fake->port) + "/v1/models",
       "provider_unknown_error: "},
      {"ftp", kRef, "GET", "ftp://127.0.0.1:" + std::to_string(fake->port) + "/x", "provider_unknown_error: "},
      {"file", kRef, "GET", "file:///etc/passwd", "provider_unknown_error: "},
      {"no host", kRef, "GET", "http://:8080/v1/models", "provider_unknown_error: "},
  };
  for (const auto& c : cases) {
    auto r = provider_request_with(options, c.ref, c.url, c.method, std::nullopt);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << c.what << ": " << r.error();
    EXPECT_EQ(r.error().find(kTestKey), std::string::npos) << c.what;
  }
  EXPECT_EQ(std::string("无效请求方法：invalid HTTP method"),
            provider_request_with(options, kRef, good, "GE T", std::nullopt).error());
  EXPECT_TRUE(fake->requests().empty());
}

// A seller reads what happened and what to do first; libcurl's words follow
// in brackets for support, the address without its user name or password.
TEST(TransportFailureText, LeadsWithChineseForTheClassesASellerCanActOn) {
  const std::string url = "https://user:secret@example.test/v1/models";
  const std::string detail = "Operation timed out after 90003 milliseconds with 0 bytes received";
  struct Case {
    const char* kind;
    bool reading;
    std::string expected;
  };
  const Case cases[] = {
      {"provider_timeout", false,
       "provider_timeout: 服务商长时间没有回应。请稍后重试；一直超时请检查网络或代理设置。（error sending request for url "
       "(https://example.test/v1/models): " + detail + "）"},
      {"provider_timeout", true,
       "provider_timeout: 服务商长时间没有回应。请稍后重试；一直超时请检查网络或代理设置。（error reading response body "
       "for url (https://example.test/v1/models): " + detail + "）"},
      {"provider_tls_failed", false,
       "provider_tls_failed: 与服务商的安全连接（TLS/证书）没有建立。请检查系统时间、代理设置和 Base URL 后重试。（error "
       "sending request for url (https://example.test/v1/models): " + detail + "）"},
      {"provider_response_read_failed", true,
       "provider_response_read_failed: error reading response body for url (https://example.test/v1/models): " +
           detail},
  };
  for (const auto& c : cases) EXPECT_EQ(transport_failure_text(c.kind, c.reading, url, detail), c.expected) << c.kind;
}

// The class from libcurl's code and how far the exchange got; the cases a
// loopback server can't provoke in a test's time are here.
TEST(TransportFailureClass, FromCodeAndProgress) {
  struct Case {
    CURLcode code;
    bool headersDone, connected;
    long osErrno;
    const char* expected;
  };
  const Case cases[] = {
      {CURLE_OPERATION_TIMEDOUT, false, false, 0, "provider_timeout"},
      {CURLE_OPERATION_TIMEDOUT, true, true, 0, "provider_timeout"},
      {CURLE_COULDNT_CONNECT, false, false, ETIMEDOUT, "provider_timeout"},  // the system's connect time-out
      {CURLE_RECV_ERROR, true, true, ETIMEDOUT, "provider_timeout"},
      {CURLE_COULDNT_CONNECT, false, false, ECONNREFUSED, "provider_network_failed"},
      {CURLE_COULDNT_RESOLVE_HOST, false, false, 0, "provider_dns_failed"},
      {CURLE_COULDNT_RESOLVE_PROXY, false, false, 0, "provider_dns_failed"},
      {CURLE_PEER_FAILED_VERIFICATION, false, true, 0, "provider_tls_failed"},
      {CURLE_SSL_CONNECT_ERROR, false, true, 0, "provider_tls_failed"},
      {CURLE_PEER_FAILED_VERIFICATION, false, true, ETIMEDOUT, "provider_tls_failed"},  // errno left from a try
      {CURLE_PARTIAL_FILE, true, true, 0, "provider_response_read_failed"},
      {CURLE_RECV_ERROR, true, true, ECONNRESET, "provider_response_read_failed"},
      {CURLE_RECV_ERROR, false, false, ECONNRESET, "provider_network_failed"},
      {CURLE_GOT_NOTHING, false, true, 0, "provider_unknown_error"},
      {CURLE_RECV_ERROR, false, true, ECONNRESET, "provider_unknown_error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transport_failure_class(c.code, c.headersDone, c.connected, c.osErrno), c.expected)
        << curl_easy_strerror(c.code) << " errno " << c.osErrno;
  }
}

// Reads one request from a loopback socket and answers 200; gives the
// request line (Node's server refuses lower-case methods, so the fake can't).
class OneShotServer {
 public:
  OneShotServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    ::listen(fd_, 1);
    thread_ = std::thread([this] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string got;
      char buf[1024];
      while (got.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
      requestLine = got.substr(0, got.find("\r\n"));
      const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!::write(c, reply, sizeof reply - 1);
      ::close(c);
    });
  }
  ~OneShotServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    wait();
  }
  void wait() {
    if (thread_.joinable()) thread_.join();
  }
  int port = 0;
  std::string requestLine;

 private:
  int fd_ = -1;
  std::thread thread_;
};

TEST_F(GatewayTest, LowerCaseMethodGoesOutAsAnExtensionMethod) {
  OneShotServer server;
  auto r = provider_request_with(options, kRef, "http://127.0.0.1:" + std::to_string(server.port) + "/v1/models",
                                 "get", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(page_reply(r)["status"], 200);
  server.wait();
  EXPECT_EQ(server.requestLine, "get /v1/models HTTP/1.1");
}

TEST_F(GatewayTest, ExtensionMethodIsSentUnchanged) {
  fake->script({{"rules", {{{"path", "/v1/models"}, {"method", "PATCH"}, {"status", 204}}}}});
  auto r = provider_request_with(options, kRef, fake->base() + "/v1/models", "PATCH", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(page_reply(r)["status"], 204);
  auto del = provider_request_with(options, kRef, fake->base() + "/echo", "DELETE", std::nullopt);
  ASSERT_TRUE(del.ok()) << del.error();
  EXPECT_EQ(Json::parse(page_reply(del)["body"].get<std::string>())["method"], "DELETE");
}

TEST_F(GatewayTest, EachTransportClass) {
  fake->script({{"rules",
                 {{{"path", "/stall"}, {"action", "stall"}},
                  {{"path", "/stall-body"}, {"action", "stall-body"}},
                  {{"path", "/cut"}, {"action", "cut"}}}}});
  // Short limits only where the limit is the point; the rest get room so a
  // slow resolver cannot turn them into time-outs.
  using ms = std::chrono::milliseconds;
  struct Case {
    const char* what;
    std::string url;
    ms limit;
    std::string prefix;
    std::string lead;  // what the seller reads first
  };
  const Case cases[] = {
      {"stalled server", fake->base() + "/stall", ms(1500), "provider_timeout: ", "服务商长时间没有回应。"},
      {"body still arriving", fake->base() + "/stall-body", ms(1500), "provider_timeout: ", "服务商长时间没有回应。"},
      {"refused port", "http://127.0.0.1:" + std::to_string(testing::refused_port()) + "/v1/models", ms(30000),
       "provider_network_failed: ", "连不上服务商。"},
      {"unresolvable name", "http://qavo-fake-provider.invalid/v1/models", ms(30000), "provider_dns_failed: ",
       "找不到服务商的地址。"},
      {"response cut short", fake->base() + "/cut", ms(30000), "provider_response_read_failed: ",
       "error reading response body"},
      {"unusable address", "not a url", ms(30000), "provider_unknown_error: ", ""},
  };
  for (const auto& c : cases) {
    options.timeLimit = c.limit;
    auto r = provider_request_with(options, kRef, c.url, "GET", std::nullopt);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().rfind(c.prefix + c.lead, 0), 0u) << c.what << ": " << r.error();
    EXPECT_EQ(r.error().find(kTestKey), std::string::npos) << c.what;
  }
}

// Spaces and non-ASCII characters in an address are percent-encoded, as a
// browser's URL parser does; existing escapes are kept as they are.
TEST_F(GatewayTest, AddressesAreEncodedAsABrowserWould) {
  const std::pair<std::string, std::string> cases[] = {
      {"/echo?q=中文 x", "/echo?q=%e4%b8%ad%e6%96%87%20x"},
      {"/files/商品 图.png", "/files/%e5%95%86%e5%93%81%20%e5%9b%be.png"},
      {"/echo?already=%E4%B8%AD&plus=a+b", "/echo?already=%E4%B8%AD&plus=a+b"},
  };
  for (const auto& [path, sent] : cases) {
    fake->reset();
    auto r = provider_request_with(options, kRef, fake->base() + path, "GET", std::nullopt);
    ASSERT_TRUE(r.ok()) << path << ": " << r.error();
    EXPECT_EQ(page_reply(r)["status"], 200) << path;
    auto all = fake->requests();
    ASSERT_EQ(all.size(), 1u) << path;
    EXPECT_EQ(all[0]["url"], sent) << path;
  }
  // Control characters are refused, not sent.
  fake->reset();
  auto bad = provider_request_with(options, kRef, fake->base() + "/echo\r\nX-Injected: 1", "GET", std::nullopt);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("provider_unknown_error: ", 0), 0u) << bad.error();
  EXPECT_TRUE(fake->requests().empty());
}

TEST_F(GatewayTest, UrlCredentialsStayOutOfErrors) {
  std::string url = "http://user:hunter2@127.0.0.1:" + std::to_string(testing::refused_port()) + "/v1?x=1";
  auto r = provider_request_with(options, kRef, url, "GET", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("provider_network_failed: ", 0), 0u) << r.error();
  EXPECT_EQ(r.error().find("hunter2"), std::string::npos) << r.error();
  EXPECT_EQ(r.error().find("user:"), std::string::npos) << r.error();
}

TEST_F(GatewayTest, BearerFollowsRedirectsOnlyWithinTheOrigin) {
  fake->script({{"rules",
                 {{{"path", "/same"}, {"action", "redirect"}, {"location", "/v1/models"}},
                  {{"path", "/other-port"}, {"action", "redirect"}, {"location", fake->uploadBase() + "/echo"}},
                  {{"path", "/other-scheme"}, {"action", "redirect"}, {"location", "file:///etc/passwd"}}}}});
  auto same = provider_request_with(options, kRef, fake->base() + "/same", "GET", std::nullopt);
  ASSERT_TRUE(same.ok()) << same.error();
  EXPECT_EQ(page_reply(same)["status"], 200);
  ASSERT_EQ(recorded("/v1/models").size(), 1u);
  EXPECT_EQ(header(recorded("/v1/models")[0], "Authorization"), std::string("Bearer ") + kTestKey);

  auto other = provider_request_with(options, kRef, fake->base() + "/other-port", "GET", std::nullopt);
  ASSERT_TRUE(other.ok()) << other.error();
  auto echoed = Json::parse(page_reply(other)["body"].get<std::string>());
  for (const auto& pair : echoed["headers"]) EXPECT_NE(pair[0], "Authorization");
  ASSERT_EQ(recorded("/echo").size(), 1u);
  EXPECT_EQ(recorded("/echo")[0]["via"], "upload");

  auto bad = provider_request_with(options, kRef, fake->base() + "/other-scheme", "GET", std::nullopt);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("provider_unknown_error: ", 0), 0u) << bad.error();
}

TEST_F(GatewayTest, PostRedirectedWith303BecomesGetWithoutBody) {
  fake->script({{"rules", {{{"path", "/submit"}, {"action", "redirect"}, {"status", 303}, {"location", "/echo"}}}}});
  auto r = provider_request_with(options, kRef, fake->base() + "/submit", "POST", Json{{"a", 1}});
  ASSERT_TRUE(r.ok()) << r.error();
  auto echoed = Json::parse(page_reply(r)["body"].get<std::string>());
  EXPECT_EQ(echoed["method"], "GET");
  EXPECT_EQ(echoed["body"], "");
  for (const auto& pair : echoed["headers"]) EXPECT_NE(pair[0], "Content-Type");
}

TEST_F(GatewayTest, RedirectStatusWithoutLocationIsTheAnswer) {
  fake->script({{"rules", {{{"path", "/moved"}, {"status", 302}, {"body", "no location here"}}}}});
  auto r = provider_request_with(options, kRef, fake->base() + "/moved", "GET", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(page_reply(r)["status"], 302);
  EXPECT_EQ(page_reply(r)["body"], "no location here");
}

TEST_F(GatewayTest, TooManyRedirectsFail) {
  fake->script({{"rules", {{{"path", "/loop"}, {"action", "redirect"}, {"location", "/loop"}, {"times", 50}}}}});
  auto r = provider_request_with(options, kRef, fake->base() + "/loop", "GET", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("provider_unknown_error: ", 0), 0u) << r.error();
  EXPECT_EQ(recorded("/loop").size(), 11u);  // the first request and ten redirects
}

class TlsGatewayTest : public GatewayTest {
 protected:
  std::vector<std::string> fakeArgs() override {
    if (!testing::make_self_signed(env->root(), cert, key)) return {};
    return {"--tls-cert", cert, "--tls-key", key};
  }
  std::string cert, key;
};

TEST_F(TlsGatewayTest, UntrustedCertificateFailsAndATestCaIsHonoured) {
  ASSERT_NE(fake->tlsPort, 0) << "openssl could not make a certificate";
  auto r = provider_request_with(options, kRef, fake->tlsBase() + "/v1/models", "GET", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("provider_tls_failed: ", 0), 0u) << r.error();

  options.testCaFile = cert;
  auto trusted = provider_request_with(options, kRef, fake->tlsBase() + "/v1/models", "GET", std::nullopt);
  ASSERT_TRUE(trusted.ok()) << trusted.error();
  EXPECT_EQ(page_reply(trusted)["status"], 200);
}

// The system proxy serves provider requests unless the environment names one.
TEST_F(GatewayTest, ProviderRequestsUseTheSystemProxy) {
  const std::string deadProxy = "127.0.0.1:" + std::to_string(testing::refused_port());
  struct Case {
    const char* what;
    std::string systemServer;
    std::map<std::string, std::string> env;
    bool viaProxy;
  };
  const Case cases[] = {
      {"system proxy", "http=" + fake->proxy(), {}, true},
      {"blank variable ignored", fake->proxy(), {{"HTTPS_PROXY", "  "}, {"http_proxy", ""}}, true},
      {"environment wins", deadProxy, {{"HTTP_PROXY", "http://" + fake->proxy()}}, true},
      {"environment says direct", deadProxy, {{"HTTPS_PROXY", "http://" + deadProxy}}, false},
  };
  for (const auto& c : cases) {
    fake->reset();
    options.systemProxy = system::SystemProxySettings{true, c.systemServer};
    options.env = testing::env_with(c.env);
    auto r = provider_request_with(options, kRef, fake->base() + "/v1/models", "GET", std::nullopt);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
    EXPECT_EQ(page_reply(r)["status"], 200) << c.what;
    auto all = fake->requests();
    bool proxied = false;
    for (const auto& q : all)
      if (q["via"] == "proxy" && q["url"] == fake->base() + "/v1/models") proxied = true;
    EXPECT_EQ(proxied, c.viaProxy) << c.what;
  }
}

TEST_F(GatewayTest, UnusableSystemProxyFailsWithoutAClass) {
  options.systemProxy = system::SystemProxySettings{true, "http://[bad"};
  auto r = provider_request_with(options, kRef, fake->base() + "/v1/models", "GET", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("provider_", 0), std::string::npos) << r.error();
  EXPECT_TRUE(fake->requests().empty());
}

}  // namespace
}  // namespace qavo::providers

namespace qavo::providers {
namespace {

TEST(ResponseHeaderLines, BlanksAreTrimmedAlikeAtBothEnds) {
  ResponseHead head;
  for (const char* line : {"HTTP/1.1 200 OK\r\n", "X-Plain:  \t value \t \r\n", "X-Blank: \r\t \r\n",
                           "X-Inner:  a \r b  \r\n", "\r\n"}) {
    ASSERT_TRUE(read_response_header_line(head, line)) << line;
  }
  EXPECT_TRUE(head.headersDone);
  EXPECT_EQ(head.status, 200);
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(head.headers, (Headers{{"X-Plain", "value"}, {"X-Blank", "\r"}, {"X-Inner", "a \r b"}}));
  // Values holding control characters never reach the page.
  EXPECT_EQ(collect_response_headers(head.headers), (Headers{{"x-plain", "value"}}));
}

}  // namespace
}  // namespace qavo::providers

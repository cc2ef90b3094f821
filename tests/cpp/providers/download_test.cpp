// Remote downloads against the loopback fake, saved into the workspace.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>

#include "gateway_support.hpp"

namespace qavo::providers {
namespace {

namespace fs = std::filesystem;
using testing::GatewayTest;

// Downloads remote images from a local fake server and checks both the JSON answer and what lands
// on disk. A test scripts the fake's rules first where it needs them, then calls the fixture's
// download, which hands the shared options and the temporary workspace to the code under test. A
// change to the options lasts for the later downloads of the same test only, as the next test gets
// a fresh fixture. Failed downloads are checked by their error text or its prefix, and by a target
// folder that is absent or empty.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // The empty braces become a default-constructed iterator, which marks the end of the stream. A
  // file that cannot be opened reads as an empty string.
  return {std::istreambuf_iterator<char>(in), {}};
}

class DownloadTest : public GatewayTest {
 protected:
  // Reads the options at each call, so a test can change limits or proxies between two downloads.
  // The default subfolder must stay equal to the one in folder(), or the checks on disk would look
  // in the wrong place.
  Result<OrderedJson> download(const std::string& url, const std::string& name = "pic.png",
                               const std::string& subdir = "generated-test") {
    return download_remote_asset_with(options, AppHandle{}, url, name, subdir, env->workspace().string());
  }
  // Only builds the path and creates nothing, so a caller must expect the folder to be absent.
  fs::path folder(const std::string& subdir = "generated-test") const {
    return env->workspace() / "assets" / subdir;
  }
};

TEST_F(DownloadTest, SavesTheBodyWithItsContentType) {
  auto r = download(fake->base() + "/files/task_1-1.png");
  ASSERT_TRUE(r.ok()) << r.error();
  fs::path saved = r.value()["filePath"].get<std::string>();
  EXPECT_EQ(saved.parent_path(), folder());
  EXPECT_EQ(r.value()["contentType"], "image/png");
  std::string content = slurp(saved);
  EXPECT_EQ(r.value()["bytes"], content.size());
  // The PNG signature holds both a CR LF and a lone LF, so a newline conversion on the way to disk
  // would show up here.
  EXPECT_EQ(content.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // No key goes along with a download.
  auto sent = recorded("/files/task_1-1.png");
  // Stops the test before sent[0] is touched if nothing was recorded, and also rules out a second
  // request for the same file.
  ASSERT_EQ(sent.size(), 1u);
  // The fixture has saved a provider key, so the missing header means that the key was left out,
  // not that there was none.
  EXPECT_EQ(header(sent[0], "Authorization"), std::nullopt);
}

TEST_F(DownloadTest, ErrorStatusFailsAndSavesNothing) {
  fake->script({{"rules", {{{"path", "/files/gone.png"}, {"status", 404}, {"body", "not here"}}}}});
  auto r = download(fake->base() + "/files/gone.png");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "远程图片下载失败：HTTP 404");
  // The folder may have been created but must hold nothing. The existence test comes first because
  // is_empty throws on a missing path.
  EXPECT_FALSE(fs::exists(folder()) && !fs::is_empty(folder()));
}

// The status decides before the body is read: an error answer whose body is
// cut short or never finishes is still that status, not a transport failure.
TEST_F(DownloadTest, ErrorStatusIsReportedWhateverItsBodyDoes) {
  using ms = std::chrono::milliseconds;
  // Declares 100 body bytes but carries only the 9 of "<html>not". Base64 lets the raw answer
  // travel inside the JSON script.
  const std::string cut = testing::base64_encode(
      "HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\nConnection: close\r\n\r\n<html>not");
  struct Case {
    const char* what;
    Json rule;
    std::string expected;
  };
  // The two statuses differ, so an error text with a fixed number could not pass both cases.
  const Case cases[] = {
      {"body cut short", {{"path", "/gone.png"}, {"action", "raw"}, {"raw", cut}}, "远程图片下载失败：HTTP 404"},
      {"body never finishes", {{"path", "/gone.png"}, {"action", "stall-body"}, {"status", 503}},
       "远程图片下载失败：HTTP 503"},
  };
  // A download that waited for the body would end at this limit with a
  // timeout instead of the status.
  options.timeLimit = ms(30000);
  for (const auto& c : cases) {
    fake->script({{"rules", {c.rule}}});
    auto r = download(fake->base() + "/gone.png");
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.expected) << c.what;
  }
  EXPECT_FALSE(fs::exists(folder()) && !fs::is_empty(folder()));
}

// A followed redirect's own body is never waited for.
TEST_F(DownloadTest, RedirectWithAStalledBodyIsStillFollowed) {
  // Declares 100 body bytes and sends 5, without announcing a close, so a client that wants the
  // whole body keeps waiting. The Location is a bare path and has to be resolved against the
  // address of the hop.
  const std::string stalled = testing::base64_encode(
      "HTTP/1.1 302 Found\r\nLocation: /files/after.png\r\nContent-Length: 100\r\n\r\nmoved");
  fake->script({{"rules", {{{"path", "/hop"}, {"action", "raw-open"}, {"raw", stalled}}}}});
  // Turns a wait for the missing 95 bytes into a failure after three seconds.
  options.timeLimit = std::chrono::milliseconds(3000);
  auto r = download(fake->base() + "/hop");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value()["contentType"], "image/png");
}

TEST_F(DownloadTest, RedirectIsFollowedAndTheFinalAnswerCounts) {
  // The target lies on the fake's other base address, so the redirect leads away from the server
  // that was asked first.
  fake->script({{"rules", {{{"path", "/go"}, {"action", "redirect"}, {"location", fake->uploadBase() + "/files/final.png"}}}}});
  auto r = download(fake->base() + "/go");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value()["contentType"], "image/png");
  // recorded() matches the path on any port, so "via" is what tells which server answered. With no
  // such request, at(0) throws and the test fails.
  EXPECT_EQ(recorded("/files/final.png").at(0)["via"], "upload");
}

TEST_F(DownloadTest, ContentTypeCases) {
  // Each header line passed in must bring its own CRLF, since the next header is appended
  // directly. An empty string leaves the Content-Type out.
  auto raw = [](const std::string& headerLines) {
    return testing::base64_encode("HTTP/1.1 200 OK\r\n" + headerLines + "Content-Length: 3\r\nConnection: close\r\n\r\nabc");
  };
  struct Case {
    const char* what;
    std::string rawResponse;
    std::string expected;
  };
  // A missing or non-ASCII type falls back to application/octet-stream, while a header that is
  // present but empty stays an empty string. Parameters such as the charset are kept.
  const Case cases[] = {
      {"image/png", raw("Content-Type: image/png\r\n"), "image/png"},
      {"missing", raw(""), "application/octet-stream"},
      {"present but empty", raw("Content-Type:\r\n"), ""},
      {"byte outside ASCII", raw("Content-Type: image/p\xc3\xa9ng\r\n"), "application/octet-stream"},
      {"html error page is saved too", raw("Content-Type: text/html; charset=utf-8\r\n"), "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    fake->script({{"rules", {{{"path", "/typed"}, {"action", "raw"}, {"raw", c.rawResponse}}}}});
    auto r = download(fake->base() + "/typed", "typed.png");
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
    EXPECT_EQ(r.value()["contentType"], c.expected) << c.what;
    // The path comes from the answer, so the check holds whatever name a repeated save of
    // typed.png was given.
    EXPECT_EQ(slurp(r.value()["filePath"].get<std::string>()), "abc") << c.what;
  }
}

TEST_F(DownloadTest, EmptyBodySavesAnEmptyFile) {
  fake->script({{"rules", {{{"path", "/empty"}, {"contentType", "image/png"}}}}});
  auto r = download(fake->base() + "/empty");
  ASSERT_TRUE(r.ok()) << r.error();
  // An empty body counts as a success with zero bytes, not as a failed read.
  EXPECT_EQ(r.value()["bytes"], 0);
  EXPECT_EQ(fs::file_size(r.value()["filePath"].get<std::string>()), 0u);
}

TEST_F(DownloadTest, OnlyHttpAndHttpsAddresses) {
  fake->script({{"rules", {{{"path", "/to-file"}, {"action", "redirect"}, {"location", "file:///etc/passwd"}}}}});
  // Two addresses are refused as given; the middle one is plain HTTP and fails only through its
  // redirect, so the rule must hold for redirect targets too.
  for (const std::string url : {std::string("file:///etc/passwd"), fake->base() + "/to-file",
                                std::string("ftp://127.0.0.1/x.png")}) {
    auto r = download(url);
    ASSERT_FALSE(r.ok()) << url;
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(r.error().rfind("provider_unknown_error: ", 0), 0u) << r.error();
  }
  EXPECT_FALSE(fs::exists(folder()) && !fs::is_empty(folder()));
}

TEST_F(DownloadTest, TransportFailuresAreClassified) {
  fake->script({{"rules", {{{"path", "/cut"}, {"action", "cut"}}}}});
  auto cut = download(fake->base() + "/cut");
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().rfind("provider_response_read_failed: ", 0), 0u) << cut.error();
  // The .invalid top-level domain is reserved and does not resolve, so the failure comes from the
  // name lookup.
  auto dns = download("http://qavo-fake-provider.invalid/x.png");
  ASSERT_FALSE(dns.ok());
  EXPECT_EQ(dns.error().rfind("provider_dns_failed: ", 0), 0u) << dns.error();
  fake->script({{"rules", {{{"path", "/slow.png"}, {"action", "stall-body"}}}}});
  // Shortened only now, so the two earlier failures cannot be mistaken for timeouts.
  options.timeLimit = std::chrono::milliseconds(1000);
  auto slow = download(fake->base() + "/slow.png");
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().rfind("provider_timeout: ", 0), 0u) << slow.error();
  EXPECT_FALSE(fs::exists(folder()) && !fs::is_empty(folder()));
}

TEST_F(DownloadTest, SystemProxyIsNotUsedButTheEnvironmentIs) {
  // The setting is switched on and names a working proxy, so a download that honoured it would be
  // recorded as "proxy".
  options.systemProxy = system::SystemProxySettings{true, fake->proxy()};
  ASSERT_TRUE(download(fake->base() + "/files/direct.png").ok());
  for (const auto& q : fake->requests()) EXPECT_NE(q["via"], "proxy");

  fake->reset();
  // The system setting stays on, but the first half showed that it has no effect, so a proxied
  // request here comes from HTTP_PROXY.
  options.env = testing::env_with({{"HTTP_PROXY", "http://" + fake->proxy()}});
  ASSERT_TRUE(download(fake->base() + "/files/proxied.png").ok());
  bool proxied = false;
  for (const auto& q : fake->requests())
    if (q["via"] == "proxy" && q["url"] == fake->base() + "/files/proxied.png") proxied = true;
  EXPECT_TRUE(proxied);
}

// A body beyond the limit stops the download, whether its length was
// declared or not, and leaves no file behind (no partial one either); a body
// of exactly the limit is saved whole.
TEST_F(DownloadTest, ABodyBeyondTheLimitStopsAndLeavesNoFile) {
  constexpr uint64_t kLimit = (1u << 20) + 5;  // more than one read of the transfer
  options.maxBodyBytes = kLimit;
  struct Case {
    const char* what;
    uint64_t size;
    bool declare;
    bool saved;
  };
  // A declared length can be refused from the header, an undeclared one only by counting what
  // arrives. The last case shows that the limit itself, 1048581 bytes, is still allowed.
  const Case cases[] = {
      {"declared beyond", kLimit + 1, true, false},
      {"undeclared beyond", kLimit + 1, false, false},
      {"undeclared, exactly the limit", kLimit, false, true},
  };
  for (const auto& c : cases) {
    fake->script({{"rules", {{{"path", "/big.png"}, {"action", "big"}, {"size", c.size}, {"declare", c.declare}}}}});
    // The first letter picks the subfolder, so both undeclared cases share one. The refused case
    // runs first and must leave it empty for the later count of one file to hold.
    auto r = download(fake->base() + "/big.png", "big.png", c.what[0] == 'd' ? "declared" : "undeclared");
    if (c.saved) {
      ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
      EXPECT_EQ(r.value()["bytes"], c.size) << c.what;
      const fs::path saved = r.value()["filePath"].get<std::string>();
      EXPECT_EQ(fs::file_size(saved), c.size) << c.what;
      // The plain name is still free, so the refused download before it left nothing under that
      // name.
      EXPECT_EQ(saved.filename(), "big.png");
      // The saved file is the only one left in its folder.
      EXPECT_EQ(std::distance(fs::directory_iterator(saved.parent_path()), fs::directory_iterator()), 1) << c.what;
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error(), download_too_large_text()) << c.what;
      const fs::path dir = folder(c.what[0] == 'd' ? "declared" : "undeclared");
      EXPECT_TRUE(!fs::exists(dir) || fs::is_empty(dir)) << c.what;
    }
  }
}

// The real limit: a server declaring 1.5 GiB is refused before its body is
// taken, and the text names the limit.
TEST_F(DownloadTest, AHugeDeclaredBodyIsRefusedAtOnce) {
  // 3 << 29 is 1610612736 bytes, which does not fit a signed 32-bit int, hence the 64-bit operand.
  // The limit in the options is left at its default here.
  fake->script({{"rules", {{{"path", "/huge.png"}, {"action", "big"}, {"size", uint64_t{3} << 29}}}}});
  auto r = download(fake->base() + "/huge.png");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), download_too_large_text());
  EXPECT_NE(r.error().find("200 MiB"), std::string::npos);
  EXPECT_TRUE(!fs::exists(folder()) || fs::is_empty(folder()));
}

TEST_F(DownloadTest, ParallelDownloadsOfOneNameGiveTwoFiles) {
  // The async policy gives each download its own thread; a deferred one would run only inside
  // get(), one after the other.
  auto a = std::async(std::launch::async, [&] { return download(fake->base() + "/files/a.png", "same.png"); });
  auto b = std::async(std::launch::async, [&] { return download(fake->base() + "/files/b.png", "same.png"); });
  auto ra = a.get(), rb = b.get();
  ASSERT_TRUE(ra.ok()) << ra.error();
  ASSERT_TRUE(rb.ok()) << rb.error();
  EXPECT_NE(ra.value()["filePath"], rb.value()["filePath"]);
  // Different paths alone would not show that each file kept its own body. This relies on the fake
  // answering a.png and b.png with different bytes.
  EXPECT_NE(slurp(ra.value()["filePath"].get<std::string>()), slurp(rb.value()["filePath"].get<std::string>()));
}

}  // namespace
}  // namespace qavo::providers

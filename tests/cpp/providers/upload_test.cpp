// Image uploads against the loopback fake, checked byte for byte.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "gateway_support.hpp"

namespace qavo::providers {
namespace {

namespace fs = std::filesystem;
using testing::GatewayTest;
using testing::kTestKey;

// Each byte value from 0 to 255 once, then CR LF and two dashes, 260 bytes in all. The tail is how
// a multipart delimiter line begins, so a sender that trims line ends or a reader that looks for
// the boundary loosely would cut the content short.
std::vector<uint8_t> all_bytes() {
  std::vector<uint8_t> out;
  for (int i = 0; i < 256; ++i) out.push_back(static_cast<uint8_t>(i));
  out.push_back('\r');
  out.push_back('\n');
  out.push_back('-');
  out.push_back('-');
  return out;
}

TEST_F(GatewayTest, UploadSendsOneFilePartByteForByte) {
  using namespace std::string_literals;
  struct Case {
    std::string fileName;
    std::string escaped;
  };
  // Quotes and backslashes get a backslash in front, while NUL, CR, LF, ESC and DEL become %XX
  // with capital digits, so ESC (0x1b) is sent as %1B. Tab and UTF-8 bytes pass unchanged. Left
  // raw, the CR LF pairs in the fifth name would end the header line and start one of their own.
  // The name with a NUL needs the s suffix, as a plain literal would stop at that byte.
  const Case cases[] = {
      {"photo.png", "photo.png"},
      {"a\"b.png", "a\\\"b.png"},
      {"back\\slash.png", "back\\\\slash.png"},
      {"商品主图.png", "商品主图.png"},
      {"x\r\nContent-Type: text/html\r\n.png", "x%0D%0AContent-Type: text/html%0D%0A.png"},
      {"a\0b\x1b\x7f.png"s, "a%00b%1B%7F.png"},
      {"tab\there.png", "tab\there.png"},
  };
  const auto bytes = all_bytes();
  for (const auto& c : cases) {
    // The fake keeps its requests until a reset; without this the count of one below would fail
    // from the second case on.
    fake->reset();
    auto r = upload_image_to_provider(options, kRef, fake->base() + "/uploads/images", c.fileName, "image/png", bytes);
    ASSERT_TRUE(r.ok()) << r.error();
    // An ok result only means that a reply came back; the HTTP status is inside it and needs its
    // own check.
    EXPECT_EQ(page_reply(r)["status"], 200);
    auto sent = recorded("/uploads/images");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(header(sent[0], "Authorization"), std::string("Bearer ") + kTestKey);
    // The whole value is compared, so quotes around the boundary or an extra parameter would fail
    // here.
    EXPECT_EQ(header(sent[0], "Content-Type"), "multipart/form-data; boundary=" + sent[0]["multipart"]["boundary"].get<std::string>());
    const auto& parts = sent[0]["multipart"]["parts"];
    ASSERT_EQ(parts.size(), 1u) << c.fileName;
    // Comparing the raw header block fixes the order of the two headers and leaves no room for a
    // third one smuggled in through the file name.
    EXPECT_EQ(parts[0]["headersRaw"], "Content-Disposition: form-data; name=\"file\"; filename=\"" + c.escaped +
                                          "\"\r\nContent-Type: image/png")
        << c.fileName;
    std::string content = testing::base64_decode(parts[0]["contentBase64"]);
    EXPECT_EQ(content, std::string(bytes.begin(), bytes.end()));
  }
}

// Both uploads have the same arguments, so the boundary can differ only if it is made anew for
// each call. There is no reset between them because both requests must stay recorded for the
// comparison.
TEST_F(GatewayTest, UploadBoundaryIsFreshEachTime) {
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(upload_image_to_provider(options, kRef, fake->base() + "/uploads/images", "a.png", "image/png", {1, 2}).ok());
  }
  auto sent = recorded("/uploads/images");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0]["multipart"]["boundary"], sent[1]["multipart"]["boundary"]);
}

TEST_F(GatewayTest, UploadContentTypeIsCheckedBeforeSending) {
  using namespace std::string_literals;
  struct Case {
    std::string contentType;
    std::optional<std::string> sentAs;  // nullopt: refused
  };
  // Type and subtype are sent in lower case and parameters are kept as written. A value without a
  // slash or without a subtype is refused, and so is one with a control character, even inside a
  // quoted parameter or after a backslash; tab is the one exception.
  const Case cases[] = {
      {"application/octet-stream", "application/octet-stream"},
      {"Image/PNG", "image/png"},
      {"image/jpeg; quality=high", "image/jpeg; quality=high"},
      {"", std::nullopt},
      {"png", std::nullopt},
      {"image/", std::nullopt},
      {"image/png\r\nX-Injected: 1", std::nullopt},
      {"image/png; name=\"a\tb\"", "image/png; name=\"a\tb\""},
      {"image/png; name=\"a\rb\"", std::nullopt},
      {"image/png; name=\"a\0b\""s, std::nullopt},
      {"image/png; name=\"a\\\0b\""s, std::nullopt},
      {"image/png; name=\"a\x01b\"", std::nullopt},
      {"image/png; name=\"a\x7f\"", std::nullopt},
  };
  for (const auto& c : cases) {
    fake->reset();
    auto r = upload_image_to_provider(options, kRef, fake->base() + "/uploads/images", "a.bin", c.contentType, {7});
    if (!c.sentAs) {
      ASSERT_FALSE(r.ok()) << c.contentType;
      // The refusal is about the caller's argument, so its text must not contain the prefix of the
      // provider errors.
      EXPECT_EQ(r.error().find("provider_"), std::string::npos) << r.error();
      EXPECT_TRUE(fake->requests().empty()) << c.contentType;
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    // The parts are copied, so they don't depend on how long the recorded list lives. With nothing
    // recorded, at(0) throws instead of reading past the end.
    auto parts = recorded("/uploads/images").at(0)["multipart"]["parts"];
    EXPECT_EQ(parts[0]["contentType"], *c.sentAs);
  }
}

TEST_F(GatewayTest, UploadFromPathReadsTheFileFirst) {
  // A missing file is reported even when the key is missing too.
  auto missing = upload_image_from_path_with(options, "provider:none", fake->base() + "/uploads/images",
                                             (env->root() / "nope.png").string(), "nope.png", "image/png");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("file_not_found: 读取本地图片失败：", 0), 0u) << missing.error();

  auto path = env->root() / "on-disk-name.png";
  // The length of 8 covers the PNG signature, which holds a CR LF and a lone LF; binary mode keeps
  // them as they are. The temporary stream closes at the end of the statement, so the file is
  // complete before the upload opens it.
  std::ofstream(path, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << "pixels";
  // The name on disk and the name passed in differ on purpose: the part must carry the one passed
  // in. The request goes to the fake's second port, which is what the "via" check below confirms.
  auto r = upload_image_from_path_with(options, kRef, fake->uploadBase() + "/api/v1/files/upload/stream",
                                       path.string(), "sent-name.png", "image/png");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(page_reply(r)["status"], 200);
  // The reply's body is itself JSON text, so it is parsed a second time to reach the URL.
  auto url = Json::parse(page_reply(r)["body"].get<std::string>())["data"]["url"].get<std::string>();
  EXPECT_EQ(url.rfind(fake->uploadBase() + "/files/", 0), 0u);
  auto sent = recorded("/api/v1/files/upload/stream");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["via"], "upload");
  const auto& part = sent[0]["multipart"]["parts"][0];
  EXPECT_EQ(part["filename"], "sent-name.png");
  EXPECT_EQ(testing::base64_decode(part["contentBase64"]), std::string("\x89PNG\r\n\x1a\n", 8) + "pixels");
}

// A picture on disk is refused by its size before it is read (before the
// key, like a missing file); up to the limit it is sent whole, read from the
// file as it goes, and sent again whole when a redirect keeps the body.
TEST_F(GatewayTest, UploadFromPathIsHeldToThePictureLimit) {
  const fs::path sparse = env->root() / "huge.png";
  {
    std::ofstream(sparse, std::ios::binary).put('x');
  }
  // Growing the file sets its size to one byte over the limit without writing the data, so the
  // test stays quick where the file system supports sparse files.
  fs::resize_file(sparse, kMaxUploadImageBytes + 1);
  // This reference has no key, so getting the size error shows that the size is checked before the
  // key is looked up.
  auto huge = upload_image_from_path_with(options, "provider:none", fake->base() + "/uploads/images", sparse.string(),
                                          "huge.png", "image/png");
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error(), upload_too_large_text());
  EXPECT_EQ(upload_too_large_text().rfind("file_io_error: 读取本地图片失败：", 0), 0u);
  EXPECT_TRUE(fake->requests().empty());

  // This is 3 * 1048576 + 7 = 3145735 bytes: large enough to need many reads, and not a multiple
  // of a usual buffer size, so the last read is a short one.
  constexpr uint64_t kLimit = (uint64_t{3} << 20) + 7;
  options.maxUploadBytes = kLimit;
  std::string content(kLimit, '\0');
  // i * 131 alone repeats every 256 bytes, which would hide a block sent twice or out of place.
  // The second term shifts the pattern every 4099 bytes: byte 0 is 0, but byte 4352 (17 * 256) is
  // 1.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
  const fs::path path = env->root() / "picture.png";
  std::ofstream(path, std::ios::binary) << content;
  // The second round starts at a path that answers 307, which keeps method and body, so the file
  // has to be read again from its beginning for the second request.
  for (const char* start : {"/uploads/images", "/moved"}) {
    fake->reset();
    if (std::string(start) == "/moved")
      fake->script({{"rules", {{{"path", "/moved"}, {"action", "redirect"}, {"status", 307},
                                 {"location", "/uploads/images"}}}}});
    auto r = upload_image_from_path_with(options, kRef, fake->base() + start, path.string(), "picture.png",
                                         "image/png");
    ASSERT_TRUE(r.ok()) << start << ": " << r.error();
    EXPECT_EQ(page_reply(r)["status"], 200) << start;
    auto sent = recorded("/uploads/images");
    ASSERT_EQ(sent.size(), 1u) << start;
    // The length is announced before the file has been read, so it must equal the framing plus the
    // file size exactly.
    EXPECT_EQ(header(sent[0], "Content-Length"), std::to_string(testing::base64_decode(sent[0]["bodyBase64"]).size()));
    const auto& parts = sent[0]["multipart"]["parts"];
    ASSERT_EQ(parts.size(), 1u) << start;
    EXPECT_EQ(parts[0]["filename"], "picture.png");
    // A plain comparison keeps a failure from printing two strings of 3 MB each.
    EXPECT_TRUE(testing::base64_decode(parts[0]["contentBase64"]) == content) << start;
  }

  // One more byte makes the size kLimit + 1. The rounds above passed at exactly kLimit, so the
  // limit itself is still allowed.
  std::ofstream(path, std::ios::binary | std::ios::app).put('!');
  auto over = upload_image_from_path_with(options, kRef, fake->base() + "/uploads/images", path.string(),
                                          "picture.png", "image/png");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), upload_too_large_text());
}

// Only a regular file is read: a FIFO would block the worker for ever and a
// device could be read without end. /dev/zero is left out on purpose: a
// regression would fill the memory instead of failing.
TEST_F(GatewayTest, UploadFromPathRefusesAnythingButARegularFile) {
  const fs::path fifo = env->root() / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = env->root() / "folder.png";
  fs::create_directories(folder);
  const std::string refused = "file_invalid_path: 读取本地图片失败：不是普通文件，不能上传";
  for (const fs::path& path : {fifo, fs::path("/dev/null"), folder}) {
    // The call runs on its own thread so that a blocked open can't hang the test. The future of
    // std::async waits for its thread when destroyed, so giving up on it is not enough: the reader
    // has to be released first.
    auto call = std::async(std::launch::async, [&] {
      return upload_image_from_path_with(options, kRef, fake->base() + "/uploads/images", path.string(), "a.png",
                                         "image/png");
    });
    if (call.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Let a reader stuck on the FIFO see its end, so the test can finish.
      int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      // With O_NONBLOCK the open fails when nobody is reading the FIFO, which is the case for the
      // other two paths, so there may be nothing to close.
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << path << ": the call did not answer";
    }
    auto r = call.get();
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error(), refused) << path;
  }
  EXPECT_TRUE(fake->requests().empty());
}

// An HTTP error status is still an ok result: the caller gets status and body unchanged and
// decides what they mean.
TEST_F(GatewayTest, UploadRefusalsAreResponses) {
  fake->script({{"rules", {{{"path", "/uploads/images"}, {"status", 413}, {"json", {{"error", "too large"}}}}}}});
  auto r = upload_image_to_provider(options, kRef, fake->base() + "/uploads/images", "a.png", "image/png", {1});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(page_reply(r)["status"], 413);
  EXPECT_EQ(page_reply(r)["body"], R"({"error":"too large"})");
}

TEST_F(GatewayTest, UploadWithoutKeyFails) {
  // The content type "png" would be refused as well, so the key error also shows that the key is
  // looked up before the content type is checked.
  auto r = upload_image_to_provider(options, "provider:none", fake->base() + "/uploads/images", "a.png", "png", {1});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("provider_key_missing: 请先保存 Provider API Key。keyring", 0), 0u) << r.error();
  EXPECT_TRUE(fake->requests().empty());
}

}  // namespace
}  // namespace qavo::providers

// Peak memory of the provider paths that a page or a server can make large,
// each as the host does it now against the way it used to be done, each in
// a fresh child process against the loopback fake provider:
//   reply         a 60 MiB reply of control bytes (0x01), refused now
//   reply-inside  a 10 MiB reply of control bytes (60 MiB as the page gets it)
//   trailers      "{}" followed by half a million 1 KiB trailer lines
//   upload        a 40 MiB picture uploaded from its file
//   byte-member   a 32 MiB byte buffer given as a record's JSON payload
// Reports the growth of the peak resident size over the resident size just
// before the call, and the time.
//   cmake --build build --target bench_reply_memory && (cd build/bench/providers && ./bench_reply_memory)

#include <curl/curl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "../../tests/cpp/providers/support.hpp"
#include "bench_memory.hpp"
#include "lib/dispatch.hpp"
#include "lib/dispatch_table.hpp"
#include "lib/json_scan.hpp"
#include "lib/reply.hpp"
#include "lib/utf8.hpp"
#include "providers/commands.hpp"
#include "providers/gateway.hpp"
#include "providers/multipart.hpp"

namespace {

using namespace qavo;
using namespace qavo::providers;
constexpr const char* kRef = "provider:bench";

using bench::status_kib;

TransportOptions bench_options() {
  TransportOptions options;
  options.systemProxy = system::SystemProxySettings{false, ""};
  options.env = testing::env_with();
  return options;
}

// The former reply: the whole body read (64 MiB of raw bytes at most), decoded
// into a copy, put into a JSON tree and written out escaped.
Reply reply_before(const std::string& url) {
  ClientConfig config;
  config.env = testing::env_with();
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.bearer = testing::kTestKey;
  request.bodyLimit = BodyLimit{kMaxReplyBytes, reply_too_large_text()};
  auto response = http_exchange(request, config);
  if (!response) return error_reply(response.error());
  OrderedJson out = OrderedJson::object();
  out["status"] = response.value().status;
  out["body"] = utf8_lossy(response.value().body);
  out["headers"] = OrderedJson::object();
  return Reply{true, dump_compact(out)};
}

// The former header reading: every line libcurl hands over is accepted.
Reply trailers_before(const std::string& url) {
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
  std::string body;
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
  });
  const std::string auth = std::string("Authorization: Bearer ") + testing::kTestKey;
  curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  const CURLcode rc = curl_easy_perform(h);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return rc == CURLE_OK ? Reply{true, body} : error_reply(curl_easy_strerror(rc));
}

// The former path upload: the whole file read, then copied into the form.
Reply upload_before(const std::string& url, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return to_reply(upload_image_to_provider(bench_options(), kRef, url, "bench.png", "image/png", bytes));
}

// The former reading of a byte buffer asked for as JSON: written out as an
// array of numbers, then read into a JSON tree.
Reply byte_member_before(const std::vector<uint8_t>& bytes) {
  std::string text = "[";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) text += ',';
    text += std::to_string(bytes[i]);
  }
  text += ']';
  auto value = jsonscan::parse_value(text);
  return value ? Reply{true, "null"} : error_reply(value.error());
}

Reply byte_member_now(std::vector<uint8_t> bytes) {
  set_arguments_only(true);
  Reply out;
  Invocation in;
  in.name = "upsert_runtime_record";
  in.argsJson = R"({"kind":"tasks"})";
  in.binaryArgs.push_back(BinaryArg{"payload", std::move(bytes)});
  in.reply = [&](Reply r) { out = std::move(r); };
  dispatch_command(std::move(in));
  return out;
}

int run(const std::string& what, const std::string& mode) {
  testing::TempAppData data;
  if (!save_provider_key(AppHandle{}, kRef, testing::kTestKey)) return 1;
  testing::FakeProvider fake;
  const bool now = mode == "now";
  const auto options = bench_options();
  std::vector<uint8_t> member;
  std::string picture;
  if (what == "reply" || what == "reply-inside") {
    const uint64_t size = what == "reply" ? uint64_t{60} << 20 : uint64_t{10} << 20;
    fake.script({{"rules", {{{"path", "/r"}, {"action", "big"}, {"size", size}, {"fill", 1}}}}});
  } else if (what == "trailers") {
    fake.script({{"rules", {{{"path", "/r"}, {"action", "padded"}, {"trailerLines", 500000}, {"lineSize", 1024}}}}});
  } else if (what == "upload") {
    picture = (data.root() / "bench.png").string();
    std::ofstream file(picture, std::ios::binary);
    const std::string block(size_t{1} << 20, 'p');
    for (int i = 0; i < 40; ++i) file << block;
  } else if (what == "byte-member") {
    member.assign(size_t{32} << 20, 7);
  }
  // Warm up the client (resolver and connection set-up) with a small request.
  (void)provider_request_with(options, kRef, fake.base() + "/v1/models", "GET", std::nullopt);
  // The peak so far (the set-up's) is forgotten: only the call's counts.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = status_kib("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  Reply reply;
  if (what == "reply" || what == "reply-inside") {
    reply = now ? to_reply(provider_request_with(options, kRef, fake.base() + "/r", "GET", std::nullopt))
                : reply_before(fake.base() + "/r");
  } else if (what == "trailers") {
    reply = now ? to_reply(provider_request_with(options, kRef, fake.base() + "/r", "GET", std::nullopt))
                : trailers_before(fake.base() + "/r");
  } else if (what == "upload") {
    const std::string url = fake.base() + "/uploads/images";
    reply = now ? to_reply(upload_image_from_path_with(options, kRef, url, picture, "bench.png", "image/png"))
                : upload_before(url, picture);
  } else {
    reply = now ? byte_member_now(std::move(member)) : byte_member_before(member);
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const long peak = status_kib("VmHWM:");
  size_t cut = std::min<size_t>(reply.json.size(), 60);
  while (cut > 0 && cut < reply.json.size() && (static_cast<unsigned char>(reply.json[cut]) & 0xC0) == 0x80) --cut;
  std::string outcome = reply.ok ? "answered, " + std::to_string(reply.json.size() >> 20) + " MiB of reply text"
                                 : "refused: " + reply.json.substr(0, cut);
  std::printf("%-12s %-6s peak resident growth %7.1f MiB, %7.0f ms (%s)\n", what.c_str(), mode.c_str(),
              (peak - before) / 1024.0, ms, outcome.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) return run(argv[1], argv[2]);
  const char* only = argc > 1 ? argv[1] : nullptr;
  int failed = 0;
  for (const char* what : {"reply", "reply-inside", "trailers", "upload", "byte-member"}) {
    if (only && std::strcmp(only, what) != 0) continue;
    for (const char* mode : {"before", "now"}) {
      std::fflush(stdout);
      const pid_t child = fork();
      if (child == 0) {
        execl("/proc/self/exe", argv[0], what, mode, static_cast<char*>(nullptr));
        _exit(127);
      }
      int status = 0;
      waitpid(child, &status, 0);
      failed |= !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }
  return failed;
}

// Memory of one 150 MiB remote download against the loopback fake provider:
// the command as it is (streamed to a file beside its target) against the
// way it used to be done (the whole body read into memory, then written),
// each in a fresh child process. Reports the growth of the peak resident
// size over the resident size just before the download, and the time.
//   cmake --build build --target bench_download_memory && (cd build/bench/providers && ./bench_download_memory)

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "../../tests/cpp/providers/support.hpp"
#include "bench_memory.hpp"
#include "files/commands.hpp"
#include "providers/gateway.hpp"

namespace {

using namespace qavo;
using namespace qavo::providers;
constexpr uint64_t kSize = uint64_t{150} << 20;

using bench::status_kib;

// The former command: the whole body in memory, then written.
Result<OrderedJson> download_in_memory(const std::string& url, const std::string& workspace) {
  ClientConfig config;
  config.env = testing::env_with();
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.timeLimit = kDownloadTimeLimit;
  auto response = http_exchange(request, config, true);
  if (!response) return Error{response.error()};
  std::vector<uint8_t> bytes(response.value().body.begin(), response.value().body.end());
  return files::save_binary_asset(AppHandle{}, "bench.bin", "bench", "application/octet-stream", bytes, workspace);
}

int run(const char* mode) {
  testing::TempAppData data;
  testing::FakeProvider fake;
  fake.script({{"rules", {{{"path", "/big.bin"}, {"action", "big"}, {"size", kSize}, {"times", 2}}}}});
  TransportOptions options;
  options.env = testing::env_with();
  const std::string workspace = data.workspace().string();
  // Warm up the client (TLS and resolver set-up) with a small download.
  (void)download_remote_asset_with(options, AppHandle{}, fake.base() + "/files/warm.png", "warm.png", "bench", workspace);
  const long before = status_kib("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  auto r = std::strcmp(mode, "streamed") == 0
               ? download_remote_asset_with(options, AppHandle{}, fake.base() + "/big.bin", "bench.bin", "bench", workspace)
               : download_in_memory(fake.base() + "/big.bin", workspace);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", mode, r.error().c_str());
    return 1;
  }
  const long peak = status_kib("VmHWM:");
  std::printf("%-10s 150 MiB download: peak resident growth %7.1f MiB, %7.0f ms\n", mode, (peak - before) / 1024.0, ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return run(argv[1]);
  int failed = 0;
  for (const char* mode : {"in-memory", "streamed"}) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      execl("/proc/self/exe", argv[0], mode, static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    failed |= !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  return failed;
}

// Start-up to the main page's first render, and idle resident memory (the
// process and its engine processes), against a bare WebKitGTK window
// loading a blank page from a custom scheme. Each sample is a fresh child
// process; the two kinds alternate.
//   bench_desktop_startup            runs the comparison
//   bench_desktop_startup host|bare  one child (prints READY after the first frame)
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "config/app_config.hpp"
#include "platform/host.hpp"

namespace {

constexpr int kSamples = 7;
constexpr int kIdleSeconds = 3;
const char* kFirstFrame = "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;";

int child(const std::string& kind) {
  bench::use_temporary_data_home();
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  WebKitWebView* view = nullptr;
  if (kind == "host") {
    auto host = qavo::platform::start_host(qavo::create_app_context());
    if (!host) return 1;
    view = qavo::platform::host_web_view(host.value(), "main");
  } else {
    view = bench::open_bare_window();
  }
  bench::wait_until_loaded(view);
  bench::run_async_number(view, kFirstFrame);
  std::printf("READY\n");
  std::fflush(stdout);
  gtk_main();  // idle until the parent ends it
  return 0;
}

struct Sample {
  double startMs;
  long rssKib;
};

Sample measure(const char* self, const char* kind) {
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    execl(self, self, kind, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  char buffer[64] = {};
  ssize_t got = read(out[0], buffer, sizeof(buffer) - 1);
  auto t1 = std::chrono::steady_clock::now();
  Sample s{std::chrono::duration<double, std::milli>(t1 - t0).count(), 0};
  if (got <= 0 || std::strstr(buffer, "READY") == nullptr) {
    std::fprintf(stderr, "%s child failed\n", kind);
    s.startMs = -1;
  }
  sleep(kIdleSeconds);
  s.rssKib = bench::resident_kib_with_children(pid);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(out[0]);
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) return child(argv[1]);
  std::vector<double> hostStart, bareStart, hostRss, bareRss;
  for (int i = 0; i < kSamples; ++i) {
    for (const char* kind : {"host", "bare"}) {
      Sample s = measure("/proc/self/exe", kind);
      std::printf("%s: first render %.1f ms, idle RSS %.1f MiB\n", kind, s.startMs, s.rssKib / 1024.0);
      (std::strcmp(kind, "host") == 0 ? hostStart : bareStart).push_back(s.startMs);
      (std::strcmp(kind, "host") == 0 ? hostRss : bareRss).push_back(static_cast<double>(s.rssKib));
    }
  }
  double hs = median(hostStart), bs = median(bareStart), hr = median(hostRss), br = median(bareRss);
  std::printf("median start-up: host %.1f ms, bare %.1f ms, ratio %.2f (target <= 1.3)\n", hs, bs, hs / bs);
  std::printf("median idle RSS: host %.1f MiB, bare %.1f MiB, ratio %.2f (target <= 1.2)\n", hr / 1024, br / 1024,
              hr / br);
  return 0;
}

// Start-up to the main page's first render, and idle resident memory (the
// process and its engine processes), against a bare WebKitGTK window
// loading a blank page from a custom scheme. Each sample is a fresh child
// process (times from the child's main); the kinds alternate. First render
// is the page's first contentful paint, or for a page without content its
// first frame after the load.
//   bench_desktop_startup            runs the comparison
//   bench_desktop_startup host|bare|bare-text  one child (prints "READY <ms>";
//                                    BENCH_TRACE=1 prints the phases)
// "bare-text" is the bare window with one line of Chinese text, a baseline
// that paints content the way the interface does.
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "config/app_config.hpp"
#include "platform/host.hpp"
#include "platform/rendering.hpp"

namespace {

constexpr int kSamples = 7;
constexpr int kIdleSeconds = 1;  // after the child's own settling time
constexpr int kSettleMs = 3000;

std::chrono::steady_clock::time_point g_start;
double elapsed_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_start).count();
}
void trace(const char* what) {
  if (std::getenv("BENCH_TRACE")) std::fprintf(stderr, "%s at %.0f ms\n", what, elapsed_ms());
}

int child(const std::string& kind) {
  g_start = std::chrono::steady_clock::now();
  bench::use_temporary_data_home();
  // The host's own start-up choice; BENCH_BARE_LIKE_HOST gives the bare
  // window the same one, to compare like with like.
  if (kind == "host" || std::getenv("BENCH_BARE_LIKE_HOST")) qavo::platform::choose_painting_mode();
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  trace("gtk ready");
  WebKitWebView* view = nullptr;
  if (kind == "host") {
    auto host = qavo::platform::start_host(qavo::create_app_context());
    if (!host) return 1;
    view = qavo::platform::host_web_view(host.value(), "main");
  } else {
    view = bench::open_bare_window(kind == "bare-text");
  }
  trace("window built");
  static double loadStartedMs = -1;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
    if (e == WEBKIT_LOAD_STARTED && loadStartedMs < 0) loadStartedMs = elapsed_ms();
    trace(e == WEBKIT_LOAD_STARTED ? "load started" : e == WEBKIT_LOAD_COMMITTED ? "load committed" : "load event");
  }), nullptr);
  bench::wait_until_loaded(view);
  const double loadFinishedMs = elapsed_ms();
  trace("load finished");
  // First render, read from the page's own timeline once it has settled
  // (calling into the page earlier would delay its first paint): its first
  // contentful paint, or for the blank page the first frame it noted.
  GMainLoop* settle = g_main_loop_new(nullptr, FALSE);
  g_timeout_add(kSettleMs, +[](gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; },
                settle);
  g_main_loop_run(settle);
  g_main_loop_unref(settle);
  const double sinceNavigation = bench::run_async_number(view,
      "const p = performance.getEntriesByName('first-contentful-paint');"
      "return p.length ? p[0].startTime : (window.__firstFrame ?? -1);");
  const double firstRender = sinceNavigation < 0 ? -1 : loadStartedMs + sinceNavigation;
  trace("measured");
  std::printf("READY %.1f %.1f\n", firstRender, loadFinishedMs);
  std::fflush(stdout);
  if (std::getenv("BENCH_TRACE")) return 0;  // one traced start, no idle phase
  gtk_main();  // idle until the parent ends it
  return 0;
}

struct Sample {
  double startMs;
  double loadMs;
  long rssKib;
};

Sample measure(const char* self, const char* kind) {
  int out[2];
  if (pipe(out) != 0) std::exit(1);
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
  Sample s{-1, -1, 0};
  if (got > 0 && std::strstr(buffer, "READY ") != nullptr) {
    std::sscanf(std::strstr(buffer, "READY ") + 6, "%lf %lf", &s.startMs, &s.loadMs);
  }
  if (s.startMs < 0) {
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
  const char* kinds[] = {"host", "bare", "bare-text"};
  std::vector<double> start[3], load[3], rss[3];
  for (int i = 0; i < kSamples; ++i) {
    for (int k = 0; k < 3; ++k) {
      Sample s = measure("/proc/self/exe", kinds[k]);
      std::printf("%s: first render %.1f ms (page loaded %.1f ms), idle RSS %.1f MiB\n", kinds[k], s.startMs,
                  s.loadMs, s.rssKib / 1024.0);
      start[k].push_back(s.startMs);
      load[k].push_back(s.loadMs);
      rss[k].push_back(static_cast<double>(s.rssKib));
    }
  }
  double hs = median(start[0]), bs = median(start[1]), ts = median(start[2]);
  double hr = median(rss[0]), br = median(rss[1]), tr = median(rss[2]);
  std::printf("median start-up: host %.1f ms, bare %.1f ms, ratio %.2f (target <= 1.3); bare with text %.1f ms\n",
              hs, bs, hs / bs, ts);
  std::printf("median page loaded: host %.1f ms, bare %.1f ms, ratio %.2f\n", median(load[0]), median(load[1]),
              median(load[0]) / median(load[1]));
  std::printf("median idle RSS: host %.1f MiB, bare %.1f MiB, ratio %.2f (target <= 1.2); bare with text %.1f MiB\n",
              hr / 1024, br / 1024, hr / br, tr / 1024);
  return 0;
}

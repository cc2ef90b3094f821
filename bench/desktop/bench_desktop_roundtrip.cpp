// Round trip of a trivial synchronous command (list_open_tool_windows)
// through the host's command channel, against a raw script-message echo in
// the same engine: a bare page whose handler replies what it receives.
// Like with like on a loaded machine:
// - painting is chosen as the application chooses it, and timing starts once
//   the host's page has finished its start-up work (its first renders and
//   initial data calls would otherwise land in the first rounds);
// - many short rounds (BENCH_ROUNDS, 101; BENCH_CALLS calls per loop, 100),
//   the loops' order rotated each round, and the median of the rounds'
//   ratios, so a burst of load elsewhere touches one round, not one side.
// Besides the target ratio it prints the same echo registered in the host's
// own page (the channel's cost without the page around it) and the host
// page's call refused at once (the channel without the command work).
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "config/app_config.hpp"
#include "platform/host.hpp"
#include "platform/rendering.hpp"

namespace {

int env_count(const char* name, int fallback) {
  const char* text = std::getenv(name);
  const int value = text ? std::atoi(text) : 0;
  return value > 0 ? value : fallback;
}

const int kCalls = env_count("BENCH_CALLS", 100);
const int kRounds = env_count("BENCH_ROUNDS", 101);

// An async page function awaiting `call` kCalls times; returns the
// milliseconds taken.
std::string timed_loop(const std::string& setup, const std::string& call) {
  return setup + "; const t0 = performance.now();"
         "for (let i = 0; i < " + std::to_string(kCalls) + "; i++) await " + call + ";" +
         "return performance.now() - t0;";
}

struct Loop {
  const char* name;
  WebKitWebView* view;
  std::string body;
  std::vector<double> usPerCall;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Median over the rounds of a's time over b's in the same round.
double median_ratio(const Loop& a, const Loop& b) {
  std::vector<double> ratios;
  for (size_t i = 0; i < a.usPerCall.size(); ++i) ratios.push_back(a.usPerCall[i] / b.usPerCall[i]);
  return median(ratios);
}

}  // namespace

int main() {
  bench::use_temporary_data_home();
  qavo::platform::choose_painting_mode();  // as the application does, before GTK starts threads
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  auto host = qavo::platform::start_host(qavo::create_app_context());
  if (!host) {
    std::fprintf(stderr, "host: %s\n", host.error().c_str());
    return 1;
  }
  WebKitWebView* ours = qavo::platform::host_web_view(host.value(), "main");
  WebKitWebView* bare = bench::open_bare_window();
  bench::add_echo_handler(webkit_web_view_get_user_content_manager(ours));
  bench::wait_until_loaded(ours);
  bench::wait_until_loaded(bare);
  const long settledMs = bench::wait_until_quiet();
  std::printf("pages settled after %ld ms\n", settledMs);

  enum { kCommand, kEcho, kEchoInHost, kRefused };
  std::vector<Loop> loops = {
      {"host command", ours, timed_loop("const h = window.__QAVO_HOST__", "h.invoke('list_open_tool_windows')"), {}},
      {"raw echo", bare, timed_loop("const e = window.webkit.messageHandlers.echo", "e.postMessage('x')"), {}},
      {"echo in host page", ours, timed_loop("const e = window.webkit.messageHandlers.echo", "e.postMessage('x')"), {}},
      // A call without the page's secret: the host refuses it at once.
      {"refused call", ours, timed_loop("const q = window.webkit.messageHandlers.qavo", "q.postMessage('x')"), {}},
  };
  for (int warm = 0; warm < 3; ++warm) {
    for (auto& loop : loops) bench::run_async_number(loop.view, loop.body);  // not counted
  }
  for (int round = 0; round < kRounds; ++round) {
    for (size_t k = 0; k < loops.size(); ++k) {
      Loop& loop = loops[(k + static_cast<size_t>(round)) % loops.size()];
      loop.usPerCall.push_back(bench::run_async_number(loop.view, loop.body) * 1000 / kCalls);
    }
    if (std::getenv("BENCH_VERBOSE")) {
      std::printf("round %d:", round + 1);
      for (const auto& loop : loops) std::printf(" %s %.1f us;", loop.name, loop.usPerCall.back());
      std::printf("\n");
    }
  }
  std::printf("median per call over %d rounds of %d calls:", kRounds, kCalls);
  for (const auto& loop : loops) std::printf(" %s %.1f us;", loop.name, median(loop.usPerCall));
  std::printf("\nmedian round ratio: host command / raw echo %.2f (target <= 1.2); host command / echo in host page "
              "%.2f; refused call / raw echo %.2f\n",
              median_ratio(loops[kCommand], loops[kEcho]), median_ratio(loops[kCommand], loops[kEchoInHost]),
              median_ratio(loops[kRefused], loops[kEcho]));
  return 0;
}

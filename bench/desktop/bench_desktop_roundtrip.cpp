// Round trip of a trivial synchronous command (list_open_tool_windows)
// through the host's command channel, against a raw script-message echo in
// the same engine. Both are awaited one after the other in their page,
// 5000 calls per round (BENCH_CALLS), rounds interleaved (BENCH_ROUNDS, 5);
// the median of the rounds' ratios is steadier than the mean on a loaded
// machine.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "config/app_config.hpp"
#include "platform/host.hpp"

namespace {

int env_count(const char* name, int fallback) {
  const char* text = std::getenv(name);
  const int value = text ? std::atoi(text) : 0;
  return value > 0 ? value : fallback;
}

const int kCalls = env_count("BENCH_CALLS", 5000);
const int kRounds = env_count("BENCH_ROUNDS", 5);

const std::string kHostLoop =
    "const h = window.__QAVO_HOST__; for (let i = 0; i < 200; i++) await h.invoke('list_open_tool_windows');"
    "const t0 = performance.now();"
    "for (let i = 0; i < " + std::to_string(kCalls) + "; i++) await h.invoke('list_open_tool_windows');"
    "return performance.now() - t0;";

const std::string kEchoLoop =
    "const echo = window.webkit.messageHandlers.echo; for (let i = 0; i < 200; i++) await echo.postMessage('x');"
    "const t0 = performance.now();"
    "for (let i = 0; i < " + std::to_string(kCalls) + "; i++) await echo.postMessage('x');"
    "return performance.now() - t0;";

// The host page's own channel without any command work (a call the host
// refuses at once): separates the page's cost from the dispatch's.
const std::string kHostRawLoop =
    "const q = window.webkit.messageHandlers.qavo; for (let i = 0; i < 200; i++) await q.postMessage('x');"
    "const t0 = performance.now();"
    "for (let i = 0; i < " + std::to_string(kCalls) + "; i++) await q.postMessage('x');"
    "return performance.now() - t0;";

}  // namespace

int main() {
  bench::use_temporary_data_home();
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
  bench::wait_until_loaded(ours);
  bench::wait_until_loaded(bare);

  double oursTotal = 0, bareTotal = 0;
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    double o = bench::run_async_number(ours, kHostLoop);
    double b = bench::run_async_number(bare, kEchoLoop);
    double r = bench::run_async_number(ours, kHostRawLoop);
    std::printf("round %d: host command %.2f us/call, raw echo %.2f us/call (host page, refused call %.2f us)\n",
                round + 1, o * 1000 / kCalls, b * 1000 / kCalls, r * 1000 / kCalls);
    oursTotal += o;
    bareTotal += b;
    ratios.push_back(o / b);
  }
  std::sort(ratios.begin(), ratios.end());
  const double oursMean = oursTotal * 1000 / (kCalls * kRounds);
  const double bareMean = bareTotal * 1000 / (kCalls * kRounds);
  std::printf("mean over %d x %d calls: host command %.2f us, raw echo %.2f us, ratio %.2f, median round ratio %.2f "
              "(target <= 1.2)\n",
              kRounds, kCalls, oursMean, bareMean, oursMean / bareMean, ratios[ratios.size() / 2]);
  return 0;
}

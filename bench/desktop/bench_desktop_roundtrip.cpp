// Round trip of a trivial synchronous command (list_open_tool_windows)
// through the host's command channel, against a raw script-message echo in
// the same engine. Both are awaited one after the other in their page,
// 5000 calls per round, rounds interleaved.
#include <gtk/gtk.h>

#include <cstdio>

#include "bench_support.hpp"
#include "config/app_config.hpp"
#include "platform/host.hpp"

namespace {

constexpr int kCalls = 5000;
constexpr int kRounds = 5;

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
  for (int round = 0; round < kRounds; ++round) {
    double o = bench::run_async_number(ours, kHostLoop);
    double b = bench::run_async_number(bare, kEchoLoop);
    double r = bench::run_async_number(ours, kHostRawLoop);
    std::printf("round %d: host command %.2f us/call, raw echo %.2f us/call (host page, refused call %.2f us)\n",
                round + 1, o * 1000 / kCalls, b * 1000 / kCalls, r * 1000 / kCalls);
    oursTotal += o;
    bareTotal += b;
  }
  const double oursMean = oursTotal * 1000 / (kCalls * kRounds);
  const double bareMean = bareTotal * 1000 / (kCalls * kRounds);
  std::printf("mean over %d x %d calls: host command %.2f us, raw echo %.2f us, ratio %.2f (target <= 1.5)\n", kRounds,
              kCalls, oursMean, bareMean, oursMean / bareMean);
  return 0;
}

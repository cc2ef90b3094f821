// Round trip of a trivial synchronous command (list_open_tool_windows)
// through the host's command channel, against a raw script-message echo in
// the same engine: a bare page whose handler replies what it receives.
// Like with like on a loaded machine:
// - painting is chosen as the application chooses it, and timing starts once
//   the host's page has finished its start-up work (its first renders and
//   initial data calls would otherwise land in the first rounds);
// - short rounds (BENCH_ROUNDS, 41; BENCH_CALLS calls per loop, 100), the
//   loops' order rotated each round, and the median of the rounds' ratios,
//   so a burst of load elsewhere touches one round, not one side;
// - fresh launches (BENCH_LAUNCHES, 5) and the median of their ratios: two
//   engine processes on a busy machine differ from launch to launch.
// Besides the target ratio it prints the same echo registered in the host's
// own page (the channel's cost without the page around it) and the host
// page's call refused at once (the channel without the command work).
//   bench_desktop_roundtrip          runs the launches
//   bench_desktop_roundtrip launch   one launch (prints a "RESULT" line)
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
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
const int kRounds = env_count("BENCH_ROUNDS", 41);
const int kLaunches = env_count("BENCH_LAUNCHES", 5);

// The loops, in this order.
enum { kCommand, kEcho, kEchoInHost, kRefused, kLoops };
const char* const kLoopNames[kLoops] = {"host command", "raw echo", "echo in host page", "refused call"};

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

// One launch: the host and the bare window in this process. Prints a line
// per launch for the parent: "RESULT" and the median per-call times and
// round ratios.
int launch() {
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

  std::vector<Loop> loops = {  // in the order of kLoopNames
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
  }
  std::printf("RESULT %ld", settledMs);
  for (const auto& loop : loops) std::printf(" %.1f", median(loop.usPerCall));
  std::printf(" %.3f %.3f %.3f\n", median_ratio(loops[kCommand], loops[kEcho]),
              median_ratio(loops[kCommand], loops[kEchoInHost]), median_ratio(loops[kRefused], loops[kEcho]));
  return 0;
}

struct LaunchResult {
  long settledMs = -1;
  double us[kLoops] = {};
  double ratio[3] = {};  // command / echo, command / echo in host page, refused / echo
};

std::optional<LaunchResult> run_launch(const char* self) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    execl(self, self, "launch", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[512];
  ssize_t got;
  while ((got = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const size_t at = text.find("RESULT ");
  LaunchResult r;
  if (at == std::string::npos ||
      std::sscanf(text.c_str() + at + 7, "%ld %lf %lf %lf %lf %lf %lf %lf", &r.settledMs, &r.us[0], &r.us[1], &r.us[2],
                  &r.us[3], &r.ratio[0], &r.ratio[1], &r.ratio[2]) != 8) {
    return std::nullopt;
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "launch") return launch();
  std::vector<double> ratios[3];
  for (int i = 0; i < kLaunches; ++i) {
    auto r = run_launch("/proc/self/exe");
    if (!r) {
      std::fprintf(stderr, "launch %d failed\n", i + 1);
      return 1;
    }
    std::printf("launch %d (settled after %ld ms), median per call:", i + 1, r->settledMs);
    for (int k = 0; k < kLoops; ++k) std::printf(" %s %.1f us;", kLoopNames[k], r->us[k]);
    std::printf(" round ratios: command/echo %.2f, command/echo in host page %.2f, refused/echo %.2f\n", r->ratio[0],
                r->ratio[1], r->ratio[2]);
    std::fflush(stdout);
    for (int k = 0; k < 3; ++k) ratios[k].push_back(r->ratio[k]);
  }
  std::printf("median over %d launches of %d rounds x %d calls: host command / raw echo %.2f (target <= 1.2); "
              "host command / echo in host page %.2f; refused call / raw echo %.2f\n",
              kLaunches, kRounds, kCalls, median(ratios[0]), median(ratios[1]), median(ratios[2]));
  return 0;
}

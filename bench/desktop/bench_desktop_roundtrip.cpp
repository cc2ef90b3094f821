// Round trip of a trivial synchronous command (list_open_tool_windows)
// through the host's command channel, against a raw script-message echo in
// the same engine: a bare page whose handler answers at once.
// Like with like on a loaded machine:
// - painting is chosen as the application chooses it, and timing starts once
//   the host's page has finished its start-up work (its first renders and
//   initial data calls would otherwise land in the first rounds);
// - short rounds (BENCH_ROUNDS, 41; BENCH_CALLS calls per loop, 100), the
//   loops' order rotated each round, and the median of the rounds' ratios,
//   so a burst of load elsewhere touches one round, not one side;
// - fresh launches (BENCH_LAUNCHES, 5) and the median of their ratios: two
//   engine processes on a busy machine differ from launch to launch;
// - the echo's message and reply have the size and form of the command's
//   (see kFramedMessage).
// Besides the target ratio it prints the command against an echo of one
// character (what earlier versions of this benchmark compared with) and
// against the framed echo in the host's own page (the channel's own cost
// without the page around it), and the host page's call refused at once
// against the one-character echo.
//   bench_desktop_roundtrip          runs the launches
//   bench_desktop_roundtrip launch   one launch (prints a "RESULT" line)
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <sstream>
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

// The page's clock ticks in whole milliseconds: a loop of 100 calls (some
// 40 ms) is read to about 2 %, and the medians even that out.
const int kCalls = env_count("BENCH_CALLS", 100);
const int kRounds = env_count("BENCH_ROUNDS", 41);
const int kLaunches = env_count("BENCH_LAUNCHES", 5);

// The loops, in this order.
enum { kCommand, kFramed, kEcho, kFramedInHost, kRefused, kLoops };
const char* const kLoopNames[kLoops] = {"host command", "framed echo", "one-character echo",
                                        "framed echo in host page", "refused call"};

// The ratios reported, each the median over rounds of one loop's time over
// another's; the first is the target.
struct RatioPair {
  int over;
  int under;
  const char* name;
};
constexpr RatioPair kRatios[] = {
    {kCommand, kFramed, "host command / framed echo"},
    {kCommand, kEcho, "host command / one-character echo"},
    {kCommand, kFramedInHost, "host command / framed echo in host page"},
    {kRefused, kEcho, "refused call / one-character echo"},
};
constexpr int kRatioCount = static_cast<int>(std::size(kRatios));

// What the host page posts for the command (its 48-character secret, then
// the call text) and what the host answers: the framed echo takes a message
// of that size and answers a new string of that form. A one-character
// message and reply are cheaper than any real call's (the engine keeps such
// strings ready-made); against the framed echo the command's extra cost is
// the bridge's and the host's own work.
const std::string kFramedMessage =
    std::string(48, 's') + "J\"list_open_tool_windows\"\n{}";

gboolean framed_echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "1[]");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

// An async page function awaiting `call` kCalls times; returns the
// milliseconds taken.
std::string timed_loop(const std::string& setup, const std::string& call) {
  return setup + "; const t0 = performance.now();"
         "for (let i = 0; i < " + std::to_string(kCalls) + "; i++) await " + call + ";" +
         "return performance.now() - t0;";
}

// kFramedMessage as a script string literal.
std::string framed_message_literal() {
  std::string literal = "'";
  for (char c : kFramedMessage) literal += c == '\n' ? std::string("\\n") : std::string(1, c);
  return literal + "'";
}

struct Loop {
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
  for (WebKitWebView* view : {ours, bare}) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "framed", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::framed", G_CALLBACK(framed_echo), nullptr);
  }
  bench::wait_until_loaded(ours);
  bench::wait_until_loaded(bare);
  const long settledMs = bench::wait_until_quiet();

  const std::string framed = timed_loop("const f = window.webkit.messageHandlers.framed, m = " + framed_message_literal(),
                                        "f.postMessage(m)");
  std::vector<Loop> loops = {  // in the order of kLoopNames
      {ours, timed_loop("const h = window.__QAVO_HOST__", "h.invoke('list_open_tool_windows')"), {}},
      {bare, framed, {}},
      {bare, timed_loop("const e = window.webkit.messageHandlers.echo", "e.postMessage('x')"), {}},
      {ours, framed, {}},
      // A call without the page's secret: the host refuses it at once (its
      // answer is the text the post is rejected with).
      {ours, timed_loop("const q = window.webkit.messageHandlers.qavo", "q.postMessage('x').catch(() => 0)"), {}},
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
  for (const auto& pair : kRatios) std::printf(" %.3f", median_ratio(loops[pair.over], loops[pair.under]));
  std::printf("\n");
  return 0;
}

struct LaunchResult {
  long settledMs = -1;
  double us[kLoops] = {};
  double ratio[kRatioCount] = {};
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
  waitpid(pid, nullptr, 0);
  const size_t at = text.find("RESULT ");
  if (at == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(at + 7));
  LaunchResult r;
  fields >> r.settledMs;
  for (double& us : r.us) fields >> us;
  for (double& ratio : r.ratio) fields >> ratio;
  if (!fields) return std::nullopt;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "launch") return launch();
  std::vector<double> ratios[kRatioCount];
  for (int i = 0; i < kLaunches; ++i) {
    auto r = run_launch("/proc/self/exe");
    if (!r) {
      std::fprintf(stderr, "launch %d failed\n", i + 1);
      return 1;
    }
    std::printf("launch %d (settled after %ld ms), median per call:", i + 1, r->settledMs);
    for (int k = 0; k < kLoops; ++k) std::printf(" %s %.1f us;", kLoopNames[k], r->us[k]);
    std::printf(" round ratios:");
    for (int k = 0; k < kRatioCount; ++k) {
      std::printf("%s %s %.2f", k ? "," : "", kRatios[k].name, r->ratio[k]);
      ratios[k].push_back(r->ratio[k]);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  std::printf("median over %d launches of %d rounds x %d calls:", kLaunches, kRounds, kCalls);
  for (int k = 0; k < kRatioCount; ++k) {
    std::printf("%s %s %.2f%s", k ? ";" : "", kRatios[k].name, median(ratios[k]), k == 0 ? " (target <= 1.2)" : "");
  }
  std::printf("\n");
  return 0;
}

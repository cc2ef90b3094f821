/*
 * Turns the asynchronous work of GTK and WebKit into plain blocking calls for the benchmarks. Each
 * wait runs a main loop of its own, which a signal, result or timer callback quits, so page events
 * go on being handled meanwhile. A caller opens a window, waits for its load and only then runs
 * scripts in it. Memory and processor figures come from /proc, summed over a process and the
 * descendants found by walking its threads' child lists.
 */
#include "bench_support.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace bench {

// Must run before GLib is first asked for these directories, since it keeps the answer. mkdtemp
// fills in the X characters in place, hence the writable array; setenv copies the result.
void use_temporary_data_home() {
  char pattern[] = "/tmp/qavo-bench-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (!dir) throw std::runtime_error("mkdtemp failed");
  setenv("XDG_DATA_HOME", dir, 1);
  setenv("XDG_CACHE_HOME", dir, 1);
}

namespace {

void serve_blank(WebKitURISchemeRequest* request, gpointer) {
  // The blank page notes its own first frame (it paints no content, so it
  // has no first contentful paint).
  static const std::string blank =
      "<!doctype html><html><head><meta charset=\"utf-8\"><script>requestAnimationFrame(() => "
      "requestAnimationFrame(() => { window.__firstFrame = performance.now(); }));</script></head><body></body></html>";
  // One line of Chinese text: shows what the first CJK font lookup costs.
  static const std::string text =
      "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>首页 查看电商营销日历</body></html>";
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  const std::string& page = path && std::string(path) == "/text.html" ? text : blank;
  // The stream reads the page's bytes without copying them, so both pages are static and outlive
  // the request.
  GInputStream* stream = g_memory_input_stream_new_from_data(page.data(), static_cast<gssize>(page.size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page.size()), "text/html");
  g_object_unref(stream);
}

gboolean echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer loop) {
  // WebKit also reports a failed load as finished, so a wait ends in that case too.
  if (event == WEBKIT_LOAD_FINISHED) g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

// Lives on the stack of run_async_number, which stays in its loop until on_result has filled this
// in.
struct AsyncResult {
  GMainLoop* loop = nullptr;
  double value = -1;
  std::string error;
};

void on_result(GObject* source, GAsyncResult* result, gpointer data) {
  auto* out = static_cast<AsyncResult*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) {
    out->value = jsc_value_to_double(value);
    g_object_unref(value);
  } else {
    out->error = error ? error->message : "unknown";
    if (error) g_error_free(error);
  }
  // Reached on success and on failure alike; without it the waiting caller would never return.
  g_main_loop_quit(out->loop);
}

}  // namespace

void add_echo_handler(WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(echo), nullptr);
}

WebKitWebView* open_bare_window(bool withText) {
  static WebKitWebContext* context = nullptr;
  // One context serves all bare windows, so the scheme is registered just once.
  if (!context) {
    context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "bench", serve_blank, nullptr, nullptr);
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_echo_handler(content);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  // The view holds its own reference to the content manager by now.
  g_object_unref(content);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, withText ? "bench://localhost/text.html" : "bench://localhost/index.html");
  return view;
}

void wait_until_loaded(WebKitWebView* view) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Connected before the state is checked, so the end of the load can't slip by in between. A page
  // already loaded skips the loop, which nothing would quit.
  gulong id = g_signal_connect(view, "load-changed", G_CALLBACK(on_load), loop);
  if (webkit_web_view_is_loading(view) || webkit_web_view_get_estimated_load_progress(view) < 1.0) {
    g_main_loop_run(loop);
  }
  // A later load of the same view would otherwise call on_load with a freed loop.
  g_signal_handler_disconnect(view, id);
  g_main_loop_unref(loop);
}

double run_async_number(WebKitWebView* view, const std::string& body) {
  AsyncResult out;
  out.loop = g_main_loop_new(nullptr, FALSE);
  webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                 nullptr, nullptr, nullptr, on_result, &out);
  g_main_loop_run(out.loop);
  g_main_loop_unref(out.loop);
  // A script error surfaces here as an exception, after the loop has been released.
  if (!out.error.empty()) throw std::runtime_error("page script failed: " + out.error);
  return out.value;
}

namespace {

long rss_of(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // Skips the six characters of the label; strtol passes the blanks and stops at the unit, so
    // "VmRSS:  1234 kB" gives 1234. A process that has gone gives 0.
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Appends descendants depth first, without pid itself, which callers put in beforehand. Linux
// lists children under the thread that created them, so every thread's list is read.
void children_of(int pid, std::vector<int>& out) {
  std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(taskDir.c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream children(taskDir + "/" + entry->d_name + "/children");
    int child;
    while (children >> child) {
      out.push_back(child);
      children_of(child, out);
    }
  }
  closedir(dir);
}

}  // namespace

long resident_kib_with_children(int pid) {
  std::vector<int> all{pid};
  children_of(pid, all);
  long total = 0;
  // Pages shared between processes count once for each process that has them resident.
  for (int p : all) total += rss_of(p);
  return total;
}

namespace {

// User and system time of one process, in clock ticks.
long cpu_ticks_of(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The command name stands in parentheses and may itself hold blanks or parentheses, so fields
  // are counted from the last closing one. In "12 (a b) S 1" the rest starts at S, field 3.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));  // from field 3, the state
  std::string field;
  long ticks = 0;
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    // Fields 14 and 15 are the user and system time.
    if (index == 14 || index == 15) ticks += std::strtol(field.c_str(), nullptr, 10);
  }
  return ticks;
}

gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

long cpu_ms_with_children(int pid) {
  std::vector<int> all{pid};
  children_of(pid, all);
  long ticks = 0;
  for (int p : all) ticks += cpu_ticks_of(p);
  // Multiplying first keeps fractions of a second: at 100 ticks a second, 7 ticks give 70 ms.
  return ticks * 1000 / sysconf(_SC_CLK_TCK);
}

long wait_until_quiet(long busyMs, long limitMs) {
  constexpr long kWindowMs = 500;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  long waited = 0;
  // The limit is checked between whole windows, so a limit of 1200 on a busy machine returns 1500;
  // a quiet first window returns 500.
  while (waited < limitMs) {
    const long before = cpu_ms_with_children(getpid());
    // A one-shot timer ends the window, and the loop lets the page carry on with the work being
    // measured.
    g_timeout_add(kWindowMs, quit_loop, loop);
    g_main_loop_run(loop);
    waited += kWindowMs;
    if (cpu_ms_with_children(getpid()) - before <= busyMs) break;
  }
  g_main_loop_unref(loop);
  return waited;
}

}  // namespace bench

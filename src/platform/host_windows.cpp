// The windows: opening one with its view, the window operations the commands
// use, and the window and view signals, the close steps included.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/commands.hpp"
#include "lib/tool_windows.hpp"
#include "platform/host_internal.hpp"
#include "platform/host_script.hpp"
#include "platform/page_dialogs.hpp"
#include "platform/rendering.hpp"

namespace qavo::platform {

using namespace host_detail;

namespace {

// A page that does not answer its closing notice in this time goes anyway.
constexpr guint kCloseNoticeLimitMs = 3000;
constexpr const char* kClosingNotice =
    "window.__QAVO_HOST__ && window.__QAVO_HOST__.__closing ? window.__QAVO_HOST__.__closing() : 0";

// Which window a pending close step is for: the label may be taken by a new
// window of the same tool before the step runs.
struct ClosingWindow {
  std::string label;
  unsigned long long serial;
};

gboolean run_posted(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  try {
    (*task)();
  } catch (...) {
    // a posted task never takes the loop down
  }
  return G_SOURCE_REMOVE;
}

void drop_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

// ---------------------------------------------------------------- opening

std::optional<std::string> Host::open_window(const WindowConfig& config) {
  if (windows_.count(config.label)) return "a window labelled `" + config.label + "` already exists";
  auto entry = std::make_unique<Window>();
  static unsigned long long nextSerial = 0;
  entry->serial = ++nextSerial;
  Window* w = entry.get();
  w->label = config.label;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  static const char* const pageOnly[] = {"qavo://localhost/*", nullptr};
  w->secret = new_page_secret();
  const std::string script = host_script_for(w->secret);
  WebKitUserScript* userScript =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, pageOnly, nullptr);
  webkit_user_content_manager_add_script(content, userScript);
  webkit_user_script_unref(userScript);
  const std::string handler(kMessageHandlerName);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(&Host::on_message), w);

  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_, "user-content-manager", content,
                                         "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_developer_extras(settings, config.devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  choose_scrolling_mode(settings, gpu_useful());

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w->window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w->window), config.width, config.height);
  GdkGeometry limits{};
  limits.min_width = config.minWidth;
  limits.min_height = config.minHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(w->window), config.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));

  g_signal_connect(w->window, "delete-event", G_CALLBACK(&Host::on_delete), w);
  g_signal_connect(w->window, "destroy", G_CALLBACK(&Host::on_destroy), w);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(&Host::on_load_changed), w);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(&Host::on_decide_policy), w);
  g_signal_connect(w->view, "create", G_CALLBACK(&Host::on_create), w);
  g_signal_connect(w->view, "close", G_CALLBACK(&Host::on_view_close), w);
  connect_page_dialogs(w->view);
  if (!config.zoomHotkeys) g_signal_connect(w->view, "notify::zoom-level", G_CALLBACK(&Host::on_zoom_changed), w);

  windows_.emplace(config.label, std::move(entry));
  gtk_widget_show_all(w->window);
  w->page = std::string(kPageOrigin) + "/" + config.page;
  webkit_web_view_load_uri(w->view, w->page.c_str());
  return std::nullopt;
}

// ---------------------------------------------------------------- WindowOps

void Host::post_to_main(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_posted, new std::function<void()>(std::move(task)), &drop_posted);
}

std::vector<std::string> Host::window_labels() {
  std::vector<std::string> labels;
  for (const auto& [label, w] : windows_)
    if (!w->closing) labels.push_back(label);
  return labels;
}

std::optional<std::string> Host::window_title(const std::string& label) {
  Window* w = find(label);
  if (!w) return std::nullopt;
  const gchar* title = gtk_window_get_title(GTK_WINDOW(w->window));
  if (!title) return std::nullopt;
  return std::string(title);
}

void Host::unminimize_show_focus(const std::string& label) {
  Window* w = find(label);
  if (!w) return;
  gtk_window_deiconify(GTK_WINDOW(w->window));
  gtk_widget_show(w->window);
  gtk_window_present(GTK_WINDOW(w->window));
}

std::optional<std::string> Host::create_window(const std::string& label, const std::string& page,
                                               const std::string& title) {
  // The same tool opened again while its last window is still closing: that
  // one goes now, without waiting for its page.
  if (Window* old = find(label); old && old->closing) gtk_widget_destroy(old->window);
  return open_window(tool_window_config(label, page, title));
}

// The close request goes through delete-event like the user's close button,
// so the hooks see it. It is handed to the window itself, not through GTK's
// event dispatch: that drops a delete for a window whose group holds a modal
// grab (its page's confirm), and the window would stay open for good.
void Host::request_close(const std::string& label) {
  post_to_main([this, label]() {
    Window* w = find(label);
    if (!w) return;
    GdkWindow* surface = gtk_widget_get_window(w->window);
    if (surface == nullptr) {
      gtk_window_close(GTK_WINDOW(w->window));
      return;
    }
    GtkWidget* window = GTK_WIDGET(g_object_ref(w->window));
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(surface));
    event->any.send_event = TRUE;
    if (!gtk_widget_event(window, event)) gtk_widget_destroy(window);
    gdk_event_free(event);
    g_object_unref(window);
  });
}

void Host::emit_to(const std::string& label, const std::string& event, const OrderedJson& payload) {
  if (!valid_event_name(event)) return;
  deliver_to_label(label, event, dump_compact(payload));
}

std::optional<WindowMetrics> Host::metrics(const std::string& label) {
  Window* w = find(label);
  if (!w) return std::nullopt;
  WindowMetrics m;
  const int scale = gtk_widget_get_scale_factor(w->window);
  m.scaleFactor = scale;
  m.width = static_cast<unsigned>(gtk_widget_get_allocated_width(GTK_WIDGET(w->view)) * scale);
  m.height = static_cast<unsigned>(gtk_widget_get_allocated_height(GTK_WIDGET(w->view)) * scale);
  return m;
}

// ---------------------------------------------------------------- window events

// No close is refused, but a window goes only once its page has been told:
// a page writes what it still holds (a run it must mark interrupted, a
// pending batch of records) in its "pagehide" handlers, and a destroyed view
// runs none that reach the host. The host script fires "pagehide" and
// answers; the calls the handlers post arrive before that answer.
gboolean Host::on_delete(GtkWidget*, GdkEvent*, gpointer window) {
  auto* w = static_cast<Window*>(window);
  if (w->closing) return TRUE;
  w->closing = true;
  // A page held in its confirm() would hear the closing notice only when the time is up.
  dismiss_page_dialog(w->view);
  if (g_host) guarded("close hook", [&] { tool_windows::on_window_close_requested(*g_host, w->label); });
  // A view that closed itself is gone for its owner already (a driver lists
  // its windows right after); it gets no notice.
  if (w->closeAtOnce) return FALSE;
  g_timeout_add_full(G_PRIORITY_DEFAULT, kCloseNoticeLimitMs, &Host::on_closing_done,
                     new ClosingWindow{w->label, w->serial},
                     [](gpointer data) { delete static_cast<ClosingWindow*>(data); });
  webkit_web_view_evaluate_javascript(w->view, kClosingNotice, -1, nullptr, nullptr, nullptr, &Host::on_closing_told,
                                      new ClosingWindow{w->label, w->serial});
  return TRUE;
}

void Host::on_closing_told(GObject* view, GAsyncResult* result, gpointer label) {
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (value) g_object_unref(value);
  on_closing_done(label);
  delete static_cast<ClosingWindow*>(label);
}

gboolean Host::on_closing_done(gpointer data) {
  const auto* closing = static_cast<ClosingWindow*>(data);
  if (g_host) {
    Window* w = g_host->find(closing->label);
    if (w && w->serial == closing->serial) gtk_widget_destroy(w->window);
  }
  return G_SOURCE_REMOVE;
}

void Host::on_destroy(GtkWidget*, gpointer window) {
  auto* w = static_cast<Window*>(window);
  Host* host = g_host;
  if (!host) return;
  const std::string label = w->label;  // erasing frees `w`
  // The view and its content manager may outlive this window for a moment;
  // none of their late signals may reach the freed record.
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view), w);
  g_signal_handlers_disconnect_by_data(w->view, w);
  host->uploads_.drop_unfinished(label);
  host->windows_.erase(label);
  if (host->windows_.empty()) {
    host->dialogs_.dismiss_all();  // an open dialog would hold the loop, and the process, alive
    gtk_main_quit();
  }
}

void Host::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
  auto* w = static_cast<Window*>(window);
  // The old document is gone, and with it every reply it waited for.
  if (event == WEBKIT_LOAD_COMMITTED) ++w->document;
  const gchar* uri = webkit_web_view_get_uri(view);
  // Load notices are the main frame's only. The policy lets about:blank and
  // about:srcdoc through for frames inside a page; a window itself never
  // leaves its pages, so such a document in the main frame is replaced by
  // the window's own page.
  if (!is_page_address(uri ? uri : "")) {
    if (event == WEBKIT_LOAD_COMMITTED) webkit_web_view_load_uri(view, w->page.c_str());
    return;
  }
  if (event == WEBKIT_LOAD_COMMITTED) {
    w->listeners.clear();  // a new document has no handlers yet
    if (g_host) g_host->uploads_.drop_unfinished(w->label);  // nor bodies half sent by the old one
    return;
  }
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  if (g_host) {
    guarded("page-load hook", [&] {
      tool_windows::on_tool_window_page_load(*g_host, w->label, uri ? uri : "", event == WEBKIT_LOAD_FINISHED);
    });
  }
}

gboolean Host::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No pop-ups. A link the user clicks that asks for a new window
    // (target="_blank") opens in the system browser as open_external_url
    // would, http and https only; scripts' window.open and the rest go nowhere.
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* page = webkit_web_view_get_uri(view);
    if (g_host && webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_is_user_gesture(action) && is_page_address(page ? page : "")) {
      const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const std::string link = uri ? uri : "";
      guarded("new-window link", [&] {
        auto opened = files::open_external_url(g_host->app_, link);
        if (!opened) g_debug("a link for a new window was not opened: %s", opened.error().c_str());
      });
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = webkit_uri_request_get_uri(request);
  std::string_view target = uri ? uri : "";
  if (is_page_address(target) || target == "about:blank" || target == "about:srcdoc") return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void Host::on_view_close(WebKitWebView*, gpointer window) {
  auto* w = static_cast<Window*>(window);
  w->closeAtOnce = true;
  if (g_host) g_host->request_close(w->label);
}

void Host::on_zoom_changed(WebKitWebView* view, GParamSpec*, gpointer) {
  if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

}  // namespace qavo::platform

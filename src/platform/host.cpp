#include "platform/host.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <thread>
#include <utility>

#include "config/asset_catalogue.hpp"
#include "files/folders.hpp"
#include "lib/dispatch.hpp"
#include "lib/json.hpp"
#include "lib/tool_windows.hpp"
#include "lib/window_ops.hpp"
#include "platform/asset_scope.hpp"
#include "platform/byte_uploads.hpp"
#include "platform/call_queue.hpp"
#include "platform/gtk_dialogs.hpp"
#include "platform/host_script.hpp"
#include "platform/system/launcher.hpp"

namespace qavo::platform {

namespace {

#include "platform/app_icon_rgba.inc"

constexpr const char* kPageScheme = "qavo";
constexpr const char* kAssetScheme = "asset";
// Where a page posts the bytes of a coming call (see host_script).
constexpr const char* kBytesPath = "/__qavo_bytes__";
// A page that does not answer its closing notice in this time goes anyway.
constexpr guint kCloseNoticeLimitMs = 3000;
constexpr const char* kClosingNotice =
    "window.__QAVO_HOST__ && window.__QAVO_HOST__.__closing ? window.__QAVO_HOST__.__closing() : 0";
// An open-ended range ("bytes=0-") of a large video is answered in chunks.
constexpr std::uint64_t kMaxRangeChunk = 8u << 20;

bool is_page_address(std::string_view uri) {
  return uri.size() >= kPageOrigin.size() + 1 && uri.compare(0, kPageOrigin.size(), kPageOrigin) == 0 &&
         uri[kPageOrigin.size()] == '/';
}

bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// No exception may leave a GTK or WebKit callback.
template <class Fn>
void guarded(const char* where, Fn&& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& error) {
    g_warning("%s: %s", where, error.what());
  } catch (...) {
    g_warning("%s: unknown failure", where);
  }
}

// One pending reply to a page; created and finished on the main thread.
struct ReplySlot {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;

  void send(const Reply& outcome) {
    std::string text = outcome.ok ? "1" : "0";
    text += outcome.json.empty() ? "null" : outcome.json;
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
  ~ReplySlot() {
    if (reply) webkit_script_message_reply_unref(reply);
    if (context) g_object_unref(context);
  }
};

struct PendingCall {
  std::string label;
  std::string command;
  std::string argsJson;
  bool bytesPayload = false;
  std::vector<BinaryArg> binaryArgs;
  ReplySlot* slot = nullptr;  // owned until replied
};

struct Window {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string page;  // the window's own page address
  std::map<long long, std::string> listeners;  // handler id -> event name (current page)
  bool closing = false;  // its page is told it is going before the window goes
  bool closeAtOnce = false;  // the view itself asked to close (automation, window.close())
  unsigned long long serial = 0;  // tells apart windows that reuse one label
};

// Which window a pending close step is for: the label may be taken by a new
// window of the same tool before the step runs.
struct ClosingWindow {
  std::string label;
  unsigned long long serial;
};

}  // namespace

// The one host of the process; GTK callbacks reach it through here.
static Host* g_host = nullptr;

class Host final : public WindowOps {
 public:
  explicit Host(AppContext context)
      : context_(std::move(context)), mainThread_(std::this_thread::get_id()), calls_(CallRunner{this}) {
    app_.windows = this;
    app_.dialogs = &dialogs_;
    app_.launcher = &launcher_;
  }

  Result<bool> build();

  // WindowOps
  void post_to_main(std::function<void()> task) override;
  bool is_main_thread() override { return std::this_thread::get_id() == mainThread_; }
  std::vector<std::string> window_labels() override;
  // A window whose page is being told it closes counts as gone already.
  bool has_window(const std::string& label) override {
    const Window* w = find(label);
    return w && !w->closing;
  }
  std::optional<std::string> window_title(const std::string& label) override;
  void unminimize_show_focus(const std::string& label) override;
  std::optional<std::string> create_window(const std::string& label, const std::string& page,
                                           const std::string& title) override;
  void request_close(const std::string& label) override;
  void emit_to(const std::string& label, const std::string& event, const OrderedJson& payload) override;
  std::optional<WindowMetrics> metrics(const std::string& label) override;

  WebKitWebView* view_of(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second->view;
  }

 private:
  std::optional<std::string> open_window(const WindowConfig& config);
  void enqueue(PendingCall call);
  void run_call(PendingCall& call);
  void run_event_operation(PendingCall& call);
  void deliver(Window& window, const std::string& event, const std::string& payloadJson);
  void deliver_to_label(const std::string& label, const std::string& event, const std::string& payloadJson);
  void finish(ReplySlot* slot, const Reply& reply);
  Window* find(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  // GTK/WebKit callbacks
  static void serve_page(WebKitURISchemeRequest* request, gpointer self);
  static void serve_asset(WebKitURISchemeRequest* request, gpointer self);
  bool answer_page(WebKitURISchemeRequest* request);
  void accept_bytes(WebKitURISchemeRequest* request);
  static void on_bytes_read(GObject* sink, GAsyncResult* result, gpointer request);
  bool take_binary_members(JSCValue* call, std::vector<BinaryArg>& out);
  bool answer_asset(WebKitURISchemeRequest* request);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer window);
  static void accept_message(Window* w, JSCValue* value, ReplySlot* slot);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer window);
  static void on_closing_told(GObject* view, GAsyncResult* result, gpointer label);
  static gboolean on_closing_done(gpointer label);
  static void on_destroy(GtkWidget*, gpointer window);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
  static void on_view_close(WebKitWebView*, gpointer window);
  static void on_zoom_changed(WebKitWebView* view, GParamSpec*, gpointer);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);

  AppContext context_;
  std::thread::id mainThread_;
  GtkDialogs dialogs_;
  system::SystemLauncher launcher_;
  AppHandle app_;
  WebKitWebContext* web_ = nullptr;
  bool automation_ = false;
  AssetScope scope_;
  ByteUploads uploads_;
  std::map<std::string, std::unique_ptr<Window>> windows_;
  struct CallRunner {
    Host* host;
    void operator()(PendingCall& call) const { host->run_call(call); }
  };
  CallQueue<PendingCall, CallRunner> calls_;
};

// ---------------------------------------------------------------- building

Result<bool> Host::build() {
  auto appData = files::resolve_app_data_dir();
  if (!appData) return fail(appData.error());
  scope_ = make_asset_scope(asset_scope_roots(), appData.value());

  // One context for every window: local storage and the broadcast channel
  // are shared by all windows and kept on disk between runs.
  std::string webData = appData.value() + "/webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (webData + "/data").c_str(), "base-cache-directory", (webData + "/cache").c_str(), nullptr);
  web_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Every page comes from the executable or the local disk: a browser's
  // memory caches would only hold copies.
  webkit_web_context_set_cache_model(web_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  webkit_web_context_register_uri_scheme(web_, kPageScheme, &Host::serve_page, this, nullptr);
  webkit_web_context_register_uri_scheme(web_, kAssetScheme, &Host::serve_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_);
  // Secure: crypto.randomUUID and module scripts need a secure context.
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);

  const char* driver = std::getenv("QAVO_WEBDRIVER");
  automation_ = driver != nullptr && std::string_view(driver) == "1";
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_, TRUE);
    g_signal_connect(web_, "automation-started", G_CALLBACK(&Host::on_automation_started), this);
  }

  GdkPixbuf* icon = gdk_pixbuf_new_from_data(kAppIconRgba32, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr,
                                             nullptr);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);

  if (auto refused = open_window(context_.mainWindow)) return fail(*refused);
  return true;
}

std::optional<std::string> Host::open_window(const WindowConfig& config) {
  if (windows_.count(config.label)) return "a window labelled `" + config.label + "` already exists";
  auto entry = std::make_unique<Window>();
  static unsigned long long nextSerial = 0;
  entry->serial = ++nextSerial;
  Window* w = entry.get();
  w->label = config.label;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  static const char* const pageOnly[] = {"qavo://localhost/*", nullptr};
  const std::string script(host_script());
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
  if (!config.zoomHotkeys) g_signal_connect(w->view, "notify::zoom-level", G_CALLBACK(&Host::on_zoom_changed), w);

  windows_.emplace(config.label, std::move(entry));
  gtk_widget_show_all(w->window);
  w->page = std::string(kPageOrigin) + "/" + config.page;
  webkit_web_view_load_uri(w->view, w->page.c_str());
  return std::nullopt;
}

// ---------------------------------------------------------------- schemes

namespace {

void finish_request(WebKitURISchemeRequest* request, int status, const char* reason, GBytes* body,
                    const std::string& contentType, SoupMessageHeaders* headers) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(body));
  webkit_uri_scheme_response_set_status(response, status, reason);
  if (!contentType.empty()) webkit_uri_scheme_response_set_content_type(response, contentType.c_str());
  if (headers) webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_empty(WebKitURISchemeRequest* request, int status, const char* reason) {
  GBytes* empty = g_bytes_new(nullptr, 0);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "qavo://localhost");
  finish_request(request, status, reason, empty, "", headers);
  g_bytes_unref(empty);
}

void finish_failed(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the request could not be answered");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

std::string guess_type(const std::string& path, const guchar* head, gsize headLength) {
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(path.c_str(), head, headLength, &uncertain);
  gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
  std::string result = mime ? mime : "application/octet-stream";
  g_free(mime);
  g_free(type);
  return result;
}

}  // namespace

void Host::serve_page(WebKitURISchemeRequest* request, gpointer self) {
  bool answered = false;
  guarded("page request", [&] { answered = static_cast<Host*>(self)->answer_page(request); });
  if (!answered) finish_failed(request);
}

bool Host::answer_page(WebKitURISchemeRequest* request) {
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_page_address(uri ? uri : "")) {
    finish_empty(request, 404, "Not Found");
    return true;
  }
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  const gchar* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0) {
    if (g_strcmp0(method, "POST") == 0 && g_strcmp0(path, kBytesPath) == 0) {
      accept_bytes(request);
    } else {
      finish_empty(request, 405, "Method Not Allowed");
    }
    return true;
  }
  ServedAsset asset = serve_embedded_asset(path ? path : "/");
  if (!asset.found) return false;  // not even the root page: the load fails
  GBytes* body = g_bytes_new(asset.body.data(), asset.body.size());
  finish_request(request, 200, "OK", body, asset.contentType, nullptr);
  g_bytes_unref(body);
  return true;
}

// A page's bytes for a coming call: read off the request body without
// blocking, kept under a token the page then names in the call.
void Host::accept_bytes(WebKitURISchemeRequest* request) {
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) body = g_memory_input_stream_new();
  GOutputStream* sink = g_memory_output_stream_new_resizable();
  g_output_stream_splice_async(
      sink, body, static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE | G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
      G_PRIORITY_DEFAULT, nullptr, &Host::on_bytes_read, g_object_ref(request));
  g_object_unref(body);
}

void Host::on_bytes_read(GObject* sink, GAsyncResult* result, gpointer data) {
  auto* request = WEBKIT_URI_SCHEME_REQUEST(data);
  guarded("byte upload", [&] {
    GError* error = nullptr;
    const gssize read = g_output_stream_splice_finish(G_OUTPUT_STREAM(sink), result, &error);
    if (read < 0 || !g_host) {
      if (error) g_error_free(error);
      finish_empty(request, 500, "Internal Server Error");
      return;
    }
    GBytes* bytes = g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(sink));
    gsize size = 0;
    const auto* begin = static_cast<const uint8_t*>(g_bytes_get_data(bytes, &size));
    std::string token = g_host->uploads_.put(std::vector<uint8_t>(begin, begin + size));
    g_bytes_unref(bytes);
    GBytes* body = g_bytes_new(token.data(), token.size());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "qavo://localhost");
    finish_request(request, 200, "OK", body, "text/plain", headers);  // the response owns the headers
    g_bytes_unref(body);
  });
  g_object_unref(sink);
  g_object_unref(request);
}

void Host::serve_asset(WebKitURISchemeRequest* request, gpointer self) {
  bool answered = false;
  guarded("asset request", [&] { answered = static_cast<Host*>(self)->answer_asset(request); });
  if (!answered) finish_failed(request);
}

bool Host::answer_asset(WebKitURISchemeRequest* request) {
  Host* host = this;
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  AssetLookup found = lookup_asset(uri ? uri : "", host->scope_);
  if (found.status != 200) {
    if (found.status == 403) {
      finish_empty(request, 403, "Forbidden");
    } else {
      finish_empty(request, 404, "Not Found");
    }
    return true;
  }

  GError* error = nullptr;
  GFile* file = g_file_new_for_path(found.path.c_str());  // the canonical path, checked above
  GFileInputStream* input = g_file_read(file, nullptr, &error);
  GFileInfo* info = input ? g_file_input_stream_query_info(input, G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, &error)
                          : nullptr;
  g_object_unref(file);
  if (!info) {
    if (error) g_error_free(error);
    if (input) g_object_unref(input);
    finish_empty(request, 404, "Not Found");
    return true;
  }
  const auto size = static_cast<std::uint64_t>(g_file_info_get_size(info));
  g_object_unref(info);

  SoupMessageHeaders* requestHeaders = webkit_uri_scheme_request_get_http_headers(request);
  const char* rangeHeader = requestHeaders ? soup_message_headers_get_one(requestHeaders, "Range") : nullptr;
  RangeRequest range = parse_range(rangeHeader ? rangeHeader : "", size, kMaxRangeChunk);

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Accept-Ranges", "bytes");
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "qavo://localhost");
  soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Content-Range, Accept-Ranges");

  if (range.kind == RangeKind::Unsatisfiable) {
    soup_message_headers_append(headers, "Content-Range", ("bytes */" + std::to_string(size)).c_str());
    GBytes* empty = g_bytes_new(nullptr, 0);
    finish_request(request, 416, "Range Not Satisfiable", empty, "", headers);
    g_bytes_unref(empty);
    g_object_unref(input);
    return true;
  }

  if (range.kind == RangeKind::None) {
    // The whole file streams from disk; nothing is held in memory.
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(G_INPUT_STREAM(input), static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, guess_type(found.path, nullptr, 0).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(input);
    return true;
  }

  // A range is read into memory, at most one chunk of it; the reply's
  // Content-Range says how much was sent.
  const std::uint64_t start = range.range.start;
  const std::uint64_t length = std::min(range.range.length, kMaxRangeChunk);
  std::string buffer(static_cast<std::size_t>(length), '\0');
  gsize got = 0;
  const bool read = g_seekable_seek(G_SEEKABLE(input), static_cast<goffset>(start), G_SEEK_SET, nullptr, nullptr) &&
                    g_input_stream_read_all(G_INPUT_STREAM(input), buffer.data(), buffer.size(), &got, nullptr, nullptr);
  g_object_unref(input);
  if (!read || got == 0) {
    soup_message_headers_unref(headers);
    finish_empty(request, 404, "Not Found");
    return true;
  }
  buffer.resize(got);
  std::string type = guess_type(found.path, reinterpret_cast<const guchar*>(buffer.data()), std::min<gsize>(got, 4096));
  std::string contentRange =
      "bytes " + std::to_string(start) + "-" + std::to_string(start + got - 1) + "/" + std::to_string(size);
  soup_message_headers_append(headers, "Content-Range", contentRange.c_str());
  GBytes* body = g_bytes_new(buffer.data(), buffer.size());
  finish_request(request, 206, "Partial Content", body, type, headers);
  g_bytes_unref(body);
  return true;
}

// ---------------------------------------------------------------- commands

gboolean Host::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                          gpointer window) {
  auto* slot = new ReplySlot{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  try {
    accept_message(static_cast<Window*>(window), value, slot);
  } catch (const std::exception& error) {
    // Nothing was queued: the call is answered here.
    slot->send(Reply{false, dump_compact(Json(std::string("host call failed: ") + error.what()))});
    delete slot;
  }
  return TRUE;
}

void Host::accept_message(Window* w, JSCValue* value, ReplySlot* slot) {
  Host* host = g_host;
  PendingCall call;
  call.label = w->label;
  call.slot = slot;

  // "J" + command as a JSON string + "\n" + JSON arguments, or "B" + command
  // as a JSON string (bytes payload); or an object {m: that text, b: {key:
  // token}} naming byte buffers posted ahead of the call.
  std::string message;
  bool wellFormed = true;
  JSCValue* text_value = value;
  JSCValue* owned_text = nullptr;
  if (jsc_value_is_object(value) && !jsc_value_is_array(value)) {
    owned_text = jsc_value_object_get_property(value, "m");
    text_value = owned_text;
    wellFormed = host && host->take_binary_members(value, call.binaryArgs);
  }
  if (text_value && jsc_value_is_string(text_value)) {
    gchar* text = jsc_value_to_string(text_value);
    message = text;
    g_free(text);
  }
  if (owned_text) g_object_unref(owned_text);
  if (!wellFormed) message.clear();
  const bool bytes = !message.empty() && message[0] == 'B';
  const auto newline = bytes ? message.size() : message.find('\n');
  std::optional<std::string> command;
  if (!message.empty() && (bytes || message[0] == 'J') && newline != std::string::npos) {
    Json name = Json::parse(message.begin() + 1, message.begin() + static_cast<std::ptrdiff_t>(newline), nullptr, false);
    if (name.is_string()) command = name.get<std::string>();
  }
  if (!host || !command) {
    slot->send(Reply{false, "\"malformed host call\""});
    delete slot;
    return;
  }
  call.command = std::move(*command);
  call.bytesPayload = bytes;
  call.argsJson = bytes ? "{}" : message.substr(newline + 1);
  if (bytes) call.binaryArgs.clear();

  // Only pages of the page scheme may reach the host.
  const gchar* uri = webkit_web_view_get_uri(w->view);
  if (!is_page_address(uri ? uri : "")) {
    // The access list admits the event operations only for local pages.
    const std::string refusal = call.command.rfind("plugin:", 0) == 0 ? acl_refusal(call.command)
                                                                        : "Command " + call.command + " not allowed from this page";
    slot->send(Reply{false, dump_compact(Json(refusal))});
    delete slot;
    return;
  }
  host->enqueue(std::move(call));
}

// The byte members of a call object: each member of its "b" object is the
// token of a posted buffer, taken here. False for anything else (an unknown
// or reused token included), which makes the call malformed.
bool Host::take_binary_members(JSCValue* call, std::vector<BinaryArg>& out) {
  JSCValue* members = jsc_value_object_get_property(call, "b");
  bool ok = members && jsc_value_is_object(members) && !jsc_value_is_array(members);
  gchar** names = ok ? jsc_value_object_enumerate_properties(members) : nullptr;
  for (gchar** name = names; ok && name && *name; ++name) {
    JSCValue* member = jsc_value_object_get_property(members, *name);
    std::optional<std::vector<uint8_t>> bytes;
    if (member && jsc_value_is_string(member)) {
      gchar* token = jsc_value_to_string(member);
      bytes = uploads_.take(token ? token : "");
      g_free(token);
    }
    if (bytes)
      out.push_back(BinaryArg{*name, std::move(*bytes)});
    else
      ok = false;
    if (member) g_object_unref(member);
  }
  g_strfreev(names);
  if (members) g_object_unref(members);
  return ok;
}

void Host::enqueue(PendingCall call) { calls_.push(std::move(call)); }

void Host::finish(ReplySlot* slot, const Reply& reply) {
  slot->send(reply);
  delete slot;
}

void Host::run_call(PendingCall& call) {
  ReplySlot* slot = call.slot;
  if (call.command.rfind("plugin:", 0) == 0) {
    if (!page_may_call(call.command)) return finish(slot, Reply{false, dump_compact(Json(acl_refusal(call.command)))});
    try {
      run_event_operation(call);
    } catch (const std::exception& error) {
      finish(slot, Reply{false, dump_compact(Json(std::string(error.what())))});
    }
    return;
  }

  auto used = std::make_shared<std::atomic<bool>>(false);
  Invocation invocation;
  invocation.name = call.command;
  invocation.argsJson = call.argsJson;
  invocation.rawBytesPayload = call.bytesPayload;
  invocation.binaryArgs = std::move(call.binaryArgs);
  invocation.window = CallingWindow{call.label};
  invocation.app = app_;
  invocation.reply = [this, slot, used](Reply reply) {
    if (used->exchange(true)) return;  // one reply per call
    if (is_main_thread()) {
      finish(slot, reply);
    } else {
      post_to_main([this, slot, reply = std::move(reply)]() { finish(slot, reply); });
    }
  };
  bool known = false;
  try {
    known = dispatch_command(std::move(invocation));
  } catch (const std::exception& error) {
    if (!used->exchange(true)) finish(slot, Reply{false, dump_compact(Json(std::string(error.what())))});
    return;
  } catch (...) {
    if (!used->exchange(true)) finish(slot, Reply{false, "\"internal error\""});
    return;
  }
  if (!known && !used->exchange(true)) finish(slot, Reply{false, dump_compact(Json(not_found_error(call.command)))});
}

void Host::run_event_operation(PendingCall& call) {
  ReplySlot* slot = call.slot;
  auto refuse = [&](const std::string& text) { finish(slot, Reply{false, dump_compact(Json(text))}); };
  OrderedJson args = OrderedJson::parse(call.argsJson, nullptr, false);
  if (args.is_discarded() || !args.is_object()) return refuse("invalid args for " + call.command);
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto event = text("event");
  if (!event || !valid_event_name(*event)) {
    return refuse("invalid event name: only letters, digits, '-', '/', ':' and '_' are allowed");
  }
  Window* caller = find(call.label);
  const std::string op = call.command.substr(std::string_view("plugin:event|").size());

  if (op == "listen" || op == "unlisten") {
    const char* key = op == "listen" ? "handler" : "eventId";
    auto it = args.find(key);
    if (it == args.end() || !it->is_number_integer()) return refuse(std::string("invalid args: `") + key + "` must be a whole number");
    long long id = it->get<long long>();
    if (caller) {
      if (op == "listen") caller->listeners[id] = *event;
      else caller->listeners.erase(id);
    }
    return finish(slot, Reply{true, op == "listen" ? std::to_string(id) : "null"});
  }

  const std::string payload = args.contains("payload") ? dump_compact(args["payload"]) : "null";
  if (op == "emit") {
    for (auto& [label, w] : windows_) deliver(*w, *event, payload);
    return finish(slot, Reply{true, "null"});
  }
  if (op == "emit_to") {
    auto target = text("target");
    if (!target) return refuse("invalid args: `target` must be a window label");
    deliver_to_label(*target, *event, payload);
    return finish(slot, Reply{true, "null"});
  }
  refuse(acl_refusal(call.command));
}

void Host::deliver(Window& w, const std::string& event, const std::string& payloadJson) {
  bool listening = false;
  for (const auto& [id, name] : w.listeners) {
    if (name == event) {
      listening = true;
      break;
    }
  }
  if (!listening) return;
  const gchar* uri = webkit_web_view_get_uri(w.view);
  if (!is_page_address(uri ? uri : "")) return;
  std::string script = "window.__QAVO_HOST__&&window.__QAVO_HOST__.__deliver({\"event\":" +
                       dump_compact(Json(event)) + ",\"payload\":" + payloadJson + "})";
  webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void Host::deliver_to_label(const std::string& label, const std::string& event, const std::string& payloadJson) {
  if (Window* w = find(label)) deliver(*w, event, payloadJson);
}

// ---------------------------------------------------------------- WindowOps

namespace {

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

// Never destroys: the close request goes through delete-event like the
// user's close button, so the hooks see it.
void Host::request_close(const std::string& label) {
  post_to_main([this, label]() {
    if (Window* w = find(label)) gtk_window_close(GTK_WINDOW(w->window));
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
  host->windows_.erase(label);
  if (host->windows_.empty()) {
    host->dialogs_.dismiss_all();  // an open dialog would hold the loop, and the process, alive
    gtk_main_quit();
  }
}

void Host::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
  auto* w = static_cast<Window*>(window);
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
    return;
  }
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  if (g_host) {
    guarded("page-load hook", [&] {
      tool_windows::on_tool_window_page_load(*g_host, w->label, uri ? uri : "", event == WEBKIT_LOAD_FINISHED);
    });
  }
}

gboolean Host::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);  // no pop-ups; links go through open_external_url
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

// ---------------------------------------------------------------- automation

void Host::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "qavo-ecommerce-toolbox");
  webkit_application_info_set_version(info, 1, 0, 6);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&Host::on_automation_create_view), self);
}

// The driver drives the windows the program opens itself.
WebKitWebView* Host::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<Host*>(self)->view_of("main");
}

// ---------------------------------------------------------------- entry

Result<Host*> start_host(AppContext context) {
  if (g_host) return fail("the desktop host is already running");
  auto* host = new Host(std::move(context));  // lives until the process ends
  g_host = host;
  auto built = host->build();
  if (!built) return fail(built.error());
  return host;
}

WebKitWebView* host_web_view(Host* host, const std::string& label) { return host ? host->view_of(label) : nullptr; }

}  // namespace qavo::platform

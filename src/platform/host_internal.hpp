#pragma once
// The Host class and the records its sources share (windows, pending calls,
// their reply slots). Private to src/platform/host*.cpp.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "config/app_config.hpp"
#include "config/asset_catalogue.hpp"
#include "lib/app_handle.hpp"
#include "lib/dispatch.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "lib/window_ops.hpp"
#include "platform/asset_scope.hpp"
#include "platform/byte_uploads.hpp"
#include "platform/call_message.hpp"
#include "platform/call_queue.hpp"
#include "platform/gtk_dialogs.hpp"
#include "platform/host.hpp"
#include "platform/system/launcher.hpp"

namespace qavo::platform {

namespace host_detail {

inline bool is_page_address(std::string_view uri) {
  return uri.size() >= kPageOrigin.size() + 1 && uri.compare(0, kPageOrigin.size(), kPageOrigin) == 0 &&
         uri[kPageOrigin.size()] == '/';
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

struct Window;

// One pending reply to a page; created and finished on the main thread.
// It holds the engine's reply object and nothing else of the engine. The
// answer travels as the reply's message text, which needs no script value:
// a reply value is read in the engine's current script context, and the
// context a call arrived in is replaced after ten idle seconds, so a slow
// answer made in it (or in any context of the host's own) was followed by
// faults in the engine's memory that ended the process. The page's host
// script reads the text. Only the document that asked is answered: a window closed or a page
// reloaded meanwhile gets nothing.
struct ReplySlot {
  WebKitScriptMessageReply* reply = nullptr;
  std::string label;                // the asking window
  unsigned long long serial = 0;    // tells apart windows that reuse one label
  unsigned long long document = 0;  // the asking window's document at the time

  ReplySlot(WebKitScriptMessageReply* r, const Window& w);
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;
  void send(const Reply& outcome) {
    std::string text = outcome.ok ? "1" : "0";
    text += outcome.json.empty() ? "null" : outcome.json;
    webkit_script_message_reply_return_error_message(reply, text.c_str());
  }
  ~ReplySlot() {
    if (reply) webkit_script_message_reply_unref(reply);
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
  std::string secret;  // held by the host script of its main frame only; every call carries it
  bool strayCallLogged = false;  // a call without the secret is logged once
  std::map<long long, std::string> listeners;  // handler id -> event name (current page)
  bool closing = false;  // its page is told it is going before the window goes
  bool closeAtOnce = false;  // the view itself asked to close (automation, window.close())
  unsigned long long serial = 0;  // tells apart windows that reuse one label
  unsigned long long document = 0;  // counts the documents its view has committed
};

inline ReplySlot::ReplySlot(WebKitScriptMessageReply* r, const Window& w)
    : reply(webkit_script_message_reply_ref(r)), label(w.label), serial(w.serial), document(w.document) {}

// The one host of the process; GTK callbacks reach it through here.
extern Host* g_host;

}  // namespace host_detail

class Host final : public WindowOps {
  using ReplySlot = host_detail::ReplySlot;
  using PendingCall = host_detail::PendingCall;
  using Window = host_detail::Window;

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
  // Answers the call when the document that asked is still there, then
  // lets the slot go; main thread only.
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
  static void on_bytes_read(GObject*, GAsyncResult* result, gpointer);
  void sweep_uploads_later();
  std::string take_binary_members(JSCValue* call, const std::string& caller, std::vector<BinaryArg>& out);
  bool answer_asset(WebKitURISchemeRequest* request);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer window);
  static void accept_message(Window* w, JSCValue* value, ReplySlot* slot);
  static void answer_now(ReplySlot* slot, const Reply& reply);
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
  static constexpr guint kUploadSweepSeconds = 5;
  guint uploadSweep_ = 0;  // the timer that drops stale uploads, while any are pending
  std::map<std::string, std::unique_ptr<Window>> windows_;
  struct CallRunner {
    Host* host;
    void operator()(PendingCall& call) const { host->run_call(call); }
  };
  CallQueue<PendingCall, CallRunner> calls_;
};

}  // namespace qavo::platform

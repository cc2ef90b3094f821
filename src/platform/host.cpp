// The host's start: the one web context, its two schemes, automation for the
// driver, and the "main" window. The Host class is in host_internal.hpp.

#include "platform/host.hpp"

#include <cstdlib>
#include <string_view>

#include "files/folders.hpp"
#include "lib/receive_buffer.hpp"
#include "lib/storage_events.hpp"
#include "lib/worker_pool.hpp"
#include "platform/host_internal.hpp"

namespace qavo::platform {

using namespace host_detail;

namespace {

#include "platform/app_icon_rgba.inc"

constexpr const char* kPageScheme = "qavo";
constexpr const char* kAssetScheme = "asset";

}  // namespace

Host* host_detail::g_host = nullptr;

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
  install_storage_events(*host);
  auto built = host->build();
  if (!built) return fail(built.error());
  // The first picture a page saves should not pay for fresh memory nor for
  // starting the first worker: both are paid now, while the page loads.
  worker_pool(Lane::Local).submit([] { warm_receive_buffer(); });
  return host;
}

WebKitWebView* host_web_view(Host* host, const std::string& label) { return host ? host->view_of(label) : nullptr; }

}  // namespace qavo::platform

#include "platform/single_instance.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "config/app_config.hpp"
#include "files/folders.hpp"
#include "files/instance_lock.hpp"
#include "platform/host_internal.hpp"

namespace qavo::platform {

namespace {

constexpr const char* kObjectPath = "/com/qavo/EcommerceToolbox/Instance";
constexpr const char* kInterface = "com.qavo.EcommerceToolbox.Instance";
constexpr int kHandOverTimeoutMs = 10000;

constexpr const char* kIntrospection =
    "<node><interface name='com.qavo.EcommerceToolbox.Instance'><method name='Activate'/></interface></node>";

// Held until the process ends: dropping the lock would let a second process
// open the same database.
files::InstanceLock* g_lock = nullptr;
struct stat g_lockFile {};  // the lock file g_lock holds
GDBusConnection* g_bus = nullptr;

std::string resolved_folder(const std::string& folder) {
  char buffer[PATH_MAX];
  return ::realpath(folder.c_str(), buffer) ? std::string(buffer) : folder;
}

// Only a bus that is already there: GIO would otherwise autolaunch a daemon.
GDBusConnection* session_bus() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  bool available = address && *address;
  if (!available) {
    gchar* socket = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
    available = g_file_test(socket, G_FILE_TEST_EXISTS);
    g_free(socket);
  }
  if (!available) return nullptr;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error) g_error_free(error);
  return bus;
}

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                    GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "Activate") == 0) {
    // Before the host has its window there is nothing to raise: it shows itself.
    if (host_detail::g_host) host_detail::g_host->unminimize_show_focus("main");
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
}

void serve_activation(const std::string& busName) {
  g_bus = session_bus();
  if (!g_bus) return;  // the lock alone keeps a second start out
  static const GDBusInterfaceVTable vtable = {&on_method_call, nullptr, nullptr, {}};
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  if (node) {
    g_dbus_connection_register_object(g_bus, kObjectPath, node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
    g_dbus_node_info_unref(node);
  }
  g_bus_own_name_on_connection(g_bus, busName.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr, nullptr, nullptr,
                               nullptr);
}

bool hand_over(const std::string& busName) {
  GDBusConnection* bus = session_bus();
  if (!bus) return false;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, busName.c_str(), kObjectPath, kInterface, "Activate", nullptr,
                                                nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kHandOverTimeoutMs, nullptr,
                                                &error);
  g_object_unref(bus);
  if (reply) g_variant_unref(reply);
  if (error) g_error_free(error);
  return reply != nullptr;
}

void tell_refused(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  if (!gtk_init_check(nullptr, nullptr)) return;  // no display: the line above is all
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                             message.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "确定", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(config::kProductTitle).c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace

std::string instance_bus_name(const std::string& appDataDir) {
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, resolved_folder(appDataDir).c_str(), -1);
  // A bus-name element must not begin with a digit.
  std::string name = std::string(kInterface) + ".d" + std::string(digest, 16);
  g_free(digest);
  return name;
}

std::optional<std::string> renew_instance_lock() {
  // Started without the lock (it could not be made): as before, the set-up goes on.
  if (!g_lock) return std::nullopt;
  auto appData = files::resolve_app_data_dir();
  if (!appData) return appData.error();
  struct stat now {};
  const std::string file = appData.value() + "/" + files::kInstanceLockFile;
  if (::stat(file.c_str(), &now) == 0 && now.st_dev == g_lockFile.st_dev && now.st_ino == g_lockFile.st_ino) {
    return std::nullopt;  // still the folder this process holds
  }
  auto lock = files::InstanceLock::acquire(appData.value());
  switch (lock.state()) {
    case files::InstanceLock::State::Held:
      delete g_lock;
      g_lock = new files::InstanceLock(std::move(lock));
      ::stat(file.c_str(), &g_lockFile);
      return std::nullopt;
    case files::InstanceLock::State::Busy:
      return "应用数据文件夹已被另一个正在运行的" + std::string(config::kProductTitle) + "使用（" + appData.value() +
             "），请关闭它后点击“重试”。";
    case files::InstanceLock::State::Blocked:
      // As at start: no lock can be taken there, so another start may be using it.
      return "应用数据文件夹中的锁文件无法使用，无法确认是否已有另一个实例在使用这份数据：" + lock.error() +
             "。请把它移走后点击“重试”。";
    case files::InstanceLock::State::Failed:
      break;
  }
  // As at start: a lock that cannot be made does not keep the data away.
  std::fprintf(stderr, "instance lock: %s\n", lock.error().c_str());
  return std::nullopt;
}

std::optional<int> claim_single_instance() {
  auto appData = files::resolve_app_data_dir();
  if (!appData) return std::nullopt;  // start-up reports the folder's failure itself
  auto lock = files::InstanceLock::acquire(appData.value());
  const std::string busName = instance_bus_name(appData.value());
  switch (lock.state()) {
    case files::InstanceLock::State::Held:
      g_lock = new files::InstanceLock(std::move(lock));
      ::stat((appData.value() + "/" + files::kInstanceLockFile).c_str(), &g_lockFile);
      serve_activation(busName);
      return std::nullopt;
    case files::InstanceLock::State::Failed:
      // Without the lock file the database cannot be opened either; the
      // commands report that in the interface.
      std::fprintf(stderr, "instance lock: %s\n", lock.error().c_str());
      return std::nullopt;
    case files::InstanceLock::State::Blocked:
      // No lock can be taken there, so another start may be running on the
      // same database: turned away like a held lock, naming the file.
      if (hand_over(busName)) return 0;
      tell_refused(std::string(config::kProductTitle) + " 无法启动：" + lock.error());
      return 1;
    case files::InstanceLock::State::Busy:
      break;
  }
  if (hand_over(busName)) return 0;
  tell_refused(std::string(config::kProductTitle) + " 已在运行，请切换到已打开的窗口。");
  return 1;
}

}  // namespace qavo::platform

/*
 * Shows a file or folder in the desktop's file manager and opens URIs with their default handler.
 * A reveal turns the path into a file URI, asks the file manager over D-Bus, and falls back to the
 * default handler when that call fails. Each step answers nullopt on success and an error text
 * otherwise, so a set optional means failure.
 */
#include "platform/system/launcher.hpp"

#include <gio/gio.h>

#include <memory>

namespace qavo::system {

namespace {

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Takes ownership of the error and frees it on return, after the message has been copied out. A
// null error gives the fixed text.
std::string take_message(GError* error) {
  ErrorPtr owned(error);
  return owned ? owned->message : "unknown error";
}

std::optional<std::string> file_uri(const std::string& path, std::string& uri) {
  GError* error = nullptr;
  gchar* text = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (text == nullptr) return take_message(error);
  uri = text;
  g_free(text);
  return std::nullopt;
}

// ShowItems selects a file in its folder; ShowFolders opens the folder.
std::optional<std::string> call_file_manager(const std::string& uri, bool isFolder, int timeoutMs,
                                             const std::string& busAddress) {
  GError* error = nullptr;
  GDBusConnection* bus =
      busAddress.empty()
          ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)
          : g_dbus_connection_new_for_address_sync(
                busAddress.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
  if (bus == nullptr) return take_message(error);
  // The null entry ends the array; the ^as conversion in the call below counts the strings up to
  // it.
  const gchar* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      isFolder ? "ShowFolders" : "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
      timeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) return take_message(error);
  g_variant_unref(reply);
  return std::nullopt;
}

std::optional<std::string> launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return take_message(error);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> SystemLauncher::reveal(const std::string& absolutePath, bool isFolder) {
  std::string uri;
  if (auto error = file_uri(absolutePath, uri)) return error;
  // No error means the file manager took the call. Any failure, a time-out included, leads to the
  // fallback, and its text is dropped.
  if (!call_file_manager(uri, isFolder, static_cast<int>(busLimit_.count()), busAddress_)) return std::nullopt;

  // No file manager on the bus: open the folder itself, never the file.
  std::string folderUri = uri;
  // For /a/b/c.png the parent is /a/b, whose URI replaces the file's. A folder keeps its own URI.
  if (!isFolder) {
    gchar* parent = g_path_get_dirname(absolutePath.c_str());
    auto error = file_uri(parent, folderUri);
    g_free(parent);
    if (error) return error;
  }
  return launch_default(folderUri);
}

std::optional<std::string> SystemLauncher::open_uri(const std::string& uri) { return launch_default(uri); }

}  // namespace qavo::system

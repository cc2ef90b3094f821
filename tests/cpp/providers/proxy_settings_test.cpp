// The desktop proxy settings read through GSettings (memory backend).

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#include <gtest/gtest.h>

#include "platform/system/proxy_settings.hpp"

namespace qavo::system {
namespace {

bool schema_installed() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return false;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE);
  if (schema) g_settings_schema_unref(schema);
  return schema != nullptr;
}

void set_host(GSettingsBackend* backend, const char* schema, const char* host, int port) {
  GSettings* s = g_settings_new_with_backend(schema, backend);
  g_settings_set_string(s, "host", host);
  g_settings_set_int(s, "port", port);
  g_object_unref(s);
}

void set_mode(GSettingsBackend* backend, const char* mode) {
  GSettings* s = g_settings_new_with_backend("org.gnome.system.proxy", backend);
  g_settings_set_string(s, "mode", mode);
  g_object_unref(s);
}

TEST(DesktopProxySettings, ManualModeBecomesAServerList) {
  if (!schema_installed()) GTEST_SKIP() << "org.gnome.system.proxy is not installed";
  GSettingsBackend* backend = g_memory_settings_backend_new();

  auto none = read_system_proxy_settings(backend);  // default mode "none"
  EXPECT_FALSE(none.enabled);

  set_mode(backend, "manual");
  set_host(backend, "org.gnome.system.proxy.http", "10.0.0.2", 80);
  set_host(backend, "org.gnome.system.proxy.https", "10.0.0.1", 8443);
  set_host(backend, "org.gnome.system.proxy.socks", "10.0.0.9", 1080);
  auto manual = read_system_proxy_settings(backend);
  EXPECT_TRUE(manual.enabled);
  EXPECT_EQ(manual.server, "http=10.0.0.2:80;https=10.0.0.1:8443;socks=10.0.0.9:1080");

  // An entry without a port is left out.
  set_host(backend, "org.gnome.system.proxy.https", "10.0.0.1", 0);
  EXPECT_EQ(read_system_proxy_settings(backend).server, "http=10.0.0.2:80;socks=10.0.0.9:1080");

  // An IPv6 host gets brackets, so the address still parses with its port.
  set_host(backend, "org.gnome.system.proxy.http", "fd00::2", 3128);
  EXPECT_EQ(read_system_proxy_settings(backend).server, "http=[fd00::2]:3128;socks=10.0.0.9:1080");

  set_mode(backend, "auto");
  EXPECT_FALSE(read_system_proxy_settings(backend).enabled);
  g_object_unref(backend);
}

}  // namespace
}  // namespace qavo::system

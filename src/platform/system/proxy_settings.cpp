/*
 * Reads GNOME's manual proxy settings through GSettings and joins them into one server list. The
 * root schema's mode is read first, and the per-protocol schemas are opened only when it is
 * "manual". GSettings aborts the process on an unknown schema or key, so each schema is looked up
 * and each key checked before it is read.
 */
#include "platform/system/proxy_settings.hpp"

#include <gio/gio.h>

#include <algorithm>

namespace qavo::system {
namespace {

// Opening a schema that is not installed aborts the process, so look it up
// first.
GSettings* open_schema(const char* id, GSettingsBackend* backend) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return nullptr;
  // TRUE also searches the parent sources, so a schema installed system-wide is found.
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
  if (!schema) return nullptr;
  GSettings* settings = g_settings_new_full(schema, backend, nullptr);
  // The settings object holds its own reference to the schema, so the one from the lookup is
  // dropped here.
  g_settings_schema_unref(schema);
  return settings;
}

// True only when the key exists with exactly this GVariant type, which the typed getters need.
bool has_key(GSettings* settings, const char* key, const char* type) {
  GSettingsSchema* schema = nullptr;
  g_object_get(settings, "settings-schema", &schema, nullptr);
  if (!schema) return false;
  bool ok = false;
  if (g_settings_schema_has_key(schema, key)) {
    GSettingsSchemaKey* k = g_settings_schema_get_key(schema, key);
    ok = g_variant_type_equal(g_settings_schema_key_get_value_type(k), G_VARIANT_TYPE(type));
    g_settings_schema_key_unref(k);
  }
  g_settings_schema_unref(schema);
  return ok;
}

std::string host_port(const char* schema_id, GSettingsBackend* backend) {
  GSettings* settings = open_schema(schema_id, backend);
  if (!settings) return {};
  std::string out;
  if (has_key(settings, "host", "s") && has_key(settings, "port", "i")) {
    gchar* host = g_settings_get_string(settings, "host");
    int port = g_settings_get_int(settings, "port");
    std::string h = host ? host : "";
    g_free(host);
    // An IPv6 literal needs brackets before the port, as in a URL.
    if (std::count(h.begin(), h.end(), ':') >= 2 && h.find("://") == std::string::npos && h.front() != '[')
      h = "[" + h + "]";
    // A blank host or a port of 0 yields no entry. Host ::1 with port 8080 gives [::1]:8080.
    if (!h.empty() && port > 0) out = h + ":" + std::to_string(port);
  }
  g_object_unref(settings);
  return out;
}

}  // namespace

SystemProxySettings read_system_proxy_settings() { return read_system_proxy_settings(nullptr); }

SystemProxySettings read_system_proxy_settings(GSettingsBackend* backend) {
  SystemProxySettings out;
  GSettings* root = open_schema("org.gnome.system.proxy", backend);
  if (!root) return out;
  if (has_key(root, "mode", "s")) {
    gchar* mode = g_settings_get_string(root, "mode");
    out.enabled = mode && std::string(mode) == "manual";
    g_free(mode);
  }
  g_object_unref(root);
  if (!out.enabled) return out;

  const struct {
    const char* name;
    const char* schema;
  } kinds[] = {{"http", "org.gnome.system.proxy.http"},
               {"https", "org.gnome.system.proxy.https"},
               {"socks", "org.gnome.system.proxy.socks"}};
  for (const auto& kind : kinds) {
    std::string hp = host_port(kind.schema, backend);
    if (hp.empty()) continue;
    // With http and socks set but https blank, the list reads http=host:port;socks=host:port, with
    // no empty slot between them.
    if (!out.server.empty()) out.server += ";";
    out.server += std::string(kind.name) + "=" + hp;
  }
  return out;
}

}  // namespace qavo::system

#pragma once
// The desktop's manual proxy settings (GNOME, org.gnome.system.proxy), in
// the "enabled + server list" form the provider client decides from.

#include <string>

typedef struct _GSettingsBackend GSettingsBackend;

namespace qavo::system {

struct SystemProxySettings {
  bool enabled = false;
  // "http=host:port;https=host:port;socks=host:port", entries with a host
  // and a port only.
  std::string server;
};

// Mode "manual" counts as enabled. A missing schema or backend means
// disabled; nothing is reported.
SystemProxySettings read_system_proxy_settings();
// The same from a given backend (tests use a memory backend).
SystemProxySettings read_system_proxy_settings(GSettingsBackend* backend);

}  // namespace qavo::system

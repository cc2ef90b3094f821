#pragma once
// Proxy decisions for outbound calls, made by us (not by libcurl's own
// environment handling) and kept pure so they can be tested in isolation.

#include <functional>
#include <optional>
#include <string>

#include "platform/system/proxy_settings.hpp"

namespace qavo::providers {

// Reads one environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
EnvLookup process_env();

// The system proxy address from the settings, or nullopt: the https entry,
// else the http entry, else the whole text; blank or "socks..." means none;
// "http://" is put in front unless the text already has a scheme.
std::optional<std::string> system_proxy_address(const system::SystemProxySettings& settings);

// True when one of HTTP_PROXY, http_proxy, HTTPS_PROXY, https_proxy,
// ALL_PROXY, all_proxy is set and not blank.
bool environment_names_proxy(const EnvLookup& env);

// The environment's proxy for this address (scheme-specific variable first,
// then ALL_PROXY; NO_PROXY exclusions; HTTP_PROXY ignored under CGI), or "".
std::string environment_proxy_for(const std::string& url, const EnvLookup& env);

// What a provider call uses.
struct ProxyPlan {
  // Set: this proxy for every request. Unset: the environment's rules.
  std::optional<std::string> fixed;
  // The proxy for one address ("" = direct).
  std::string for_url(const std::string& url, const EnvLookup& env) const;
};

ProxyPlan provider_proxy_plan(const system::SystemProxySettings& settings, const EnvLookup& env);

// Whether host (lower case, no brackets) is excluded by a NO_PROXY text.
bool no_proxy_matches(const std::string& noProxy, const std::string& host);

}  // namespace qavo::providers

/*
 * Chooses the proxy for an outbound request, or none. provider_proxy_plan fixes the system proxy
 * only if the settings yield one and no environment proxy variable is filled in; otherwise for_url
 * applies the environment's rules to each address through environment_proxy_for. That path splits
 * the address with url_target, picks a variable by scheme and lets no_proxy_matches veto the
 * choice. A fixed proxy skips all of this, NO_PROXY included.
 */
#include "providers/proxy.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "providers/http_client.hpp"

namespace qavo::providers {
namespace {

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Set, valid UTF-8 and not blank: a value that is not text does not count.
std::optional<std::string> non_blank(const EnvLookup& env, const char* name) {
  auto v = env(name);
  if (!v || trim(*v).empty() || utf8_lossy(*v) != *v) return std::nullopt;
  return v;
}

// A proxy variable's value as a usable proxy address, or nullopt.
std::optional<std::string> proxy_value(const std::string& raw) {
  std::string v = trim(raw);
  if (v.empty()) return std::nullopt;
  if (v.find("://") == std::string::npos) v = "http://" + v;
  CURLU* u = curl_url();
  // The flag lets libcurl parse schemes it has no transfer handler for, such as socks5, which can
  // still name a proxy.
  bool ok = curl_url_set(u, CURLUPART_URL, v.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  if (ok) {
    char* host = nullptr;
    ok = curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
    curl_free(host);
  }
  curl_url_cleanup(u);
  if (!ok) return std::nullopt;
  return v;
}

// The first of the names whose value is a usable proxy.
std::optional<std::string> first_proxy(const EnvLookup& env, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto v = env(name);
    if (!v) continue;
    // An unusable value does not end the search: a blank HTTPS_PROXY still lets https_proxy count.
    if (auto p = proxy_value(*v)) return p;
  }
  return std::nullopt;
}

struct UrlTarget {
  std::string scheme;
  std::string host;
};

std::optional<UrlTarget> url_target(const std::string& url) {
  CURLU* u = curl_url();
  std::optional<UrlTarget> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      std::string h = lower(host);
      // libcurl returns an IPv6 host in brackets, which inet_pton refuses: [::1] becomes ::1.
      if (h.size() > 1 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
      out = UrlTarget{lower(scheme), h};
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return out;
}

bool parse_ip(const std::string& text, std::vector<unsigned char>& out) {
  unsigned char buf[16];
  if (inet_pton(AF_INET, text.c_str(), buf) == 1) {
    out.assign(buf, buf + 4);
    return true;
  }
  if (inet_pton(AF_INET6, text.c_str(), buf) == 1) {
    out.assign(buf, buf + 16);
    return true;
  }
  return false;
}

bool ip_in_block(const std::vector<unsigned char>& ip, const std::vector<unsigned char>& net, int bits) {
  if (ip.size() != net.size() || bits < 0 || bits > static_cast<int>(net.size() * 8)) return false;
  for (int i = 0; i < bits; ++i) {
    int byte = i / 8, bit = 7 - i % 8;
    if (((ip[byte] >> bit) & 1) != ((net[byte] >> bit) & 1)) return false;
  }
  return true;
}

}  // namespace

EnvLookup process_env() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    // Copied because a later change to the environment may invalidate getenv's pointer.
    return std::string(v);
  };
}

std::optional<std::string> system_proxy_address(const system::SystemProxySettings& settings) {
  if (!settings.enabled) return std::nullopt;
  const std::string& text = settings.server;
  auto entry_for = [&](const char* wanted) -> std::optional<std::string> {
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find(';', start);
      if (end == std::string::npos) end = text.size();
      std::string entry = text.substr(start, end - start);
      size_t eq = entry.find('=');
      if (eq != std::string::npos && lower(trim(entry.substr(0, eq))) == wanted) return entry.substr(eq + 1);
      start = end + 1;
    }
    return std::nullopt;
  };
  std::string chosen;
  if (auto https = entry_for("https")) chosen = *https;
  else if (auto http = entry_for("http")) chosen = *http;
  else chosen = text;
  chosen = trim(chosen);
  // Must come before the scheme is added, after which a bare socks entry would no longer start
  // with "socks".
  if (chosen.empty() || chosen.rfind("socks", 0) == 0) return std::nullopt;
  if (chosen.find("://") == std::string::npos) chosen = "http://" + chosen;
  return chosen;
}

bool environment_names_proxy(const EnvLookup& env) {
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    if (non_blank(env, name)) return true;
  }
  return false;
}

// A name entry covers the host itself and its subdomains, with or without a leading "." or "*.".
// The entry *.example.com is cut down to example.com: api.example.com matches because a dot stands
// before the shared ending, while badexample.com has a "d" there. Address and block entries are
// compared as bytes or bits, never as name endings.
bool no_proxy_matches(const std::string& noProxy, const std::string& host) {
  std::string h = lower(host);
  std::vector<unsigned char> hostIp;
  bool hostIsIp = parse_ip(h, hostIp);
  size_t start = 0;
  while (start <= noProxy.size()) {
    size_t end = noProxy.find(',', start);
    if (end == std::string::npos) end = noProxy.size();
    std::string entry = lower(trim(noProxy.substr(start, end - start)));
    start = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (size_t slash = entry.find('/'); slash != std::string::npos) {
      std::vector<unsigned char> net;
      char* stop = nullptr;
      std::string bitsText = entry.substr(slash + 1);
      long bits = std::strtol(bitsText.c_str(), &stop, 10);
      if (hostIsIp && !bitsText.empty() && *stop == '\0' && parse_ip(entry.substr(0, slash), net) &&
          ip_in_block(hostIp, net, static_cast<int>(bits)))
        return true;
      continue;
    }
    std::vector<unsigned char> entryIp;
    if (parse_ip(entry, entryIp)) {
      // Comparing bytes makes different spellings of one IPv6 address equal, such as ::1 and
      // 0:0:0:0:0:0:0:1.
      if (hostIsIp && entryIp == hostIp) return true;
      continue;
    }
    if (entry.rfind("*.", 0) == 0) entry = entry.substr(1);
    std::string bare = entry.front() == '.' ? entry.substr(1) : entry;
    if (h == bare) return true;
    if (h.size() > bare.size() + 1 && h.compare(h.size() - bare.size(), bare.size(), bare) == 0 &&
        h[h.size() - bare.size() - 1] == '.')
      return true;
  }
  return false;
}

std::string environment_proxy_for(const std::string& url, const EnvLookup& env) {
  auto target = url_target(url);
  if (!target) return {};
  std::optional<std::string> proxy;
  if (target->scheme == "https") {
    proxy = first_proxy(env, {"HTTPS_PROXY", "https_proxy"});
  } else if (target->scheme == "http") {
    // Under CGI a request header can set HTTP_PROXY ("httpoxy").
    if (!env("REQUEST_METHOD")) proxy = first_proxy(env, {"HTTP_PROXY", "http_proxy"});
  } else {
    return {};
  }
  // Reached also when the scheme's own variable was unusable or was passed over under CGI.
  if (!proxy) proxy = first_proxy(env, {"ALL_PROXY", "all_proxy"});
  if (!proxy) return {};
  auto noProxy = env("NO_PROXY");
  // Only an unset NO_PROXY gives way to no_proxy; one set to empty text hides it and excludes
  // nothing.
  if (!noProxy) noProxy = env("no_proxy");
  if (noProxy && no_proxy_matches(*noProxy, target->host)) return {};
  return *proxy;
}

std::string ProxyPlan::for_url(const std::string& url, const EnvLookup& env) const {
  if (fixed) return *fixed;
  return environment_proxy_for(url, env);
}

ProxyPlan provider_proxy_plan(const system::SystemProxySettings& settings, const EnvLookup& env) {
  ProxyPlan plan;
  auto system = system_proxy_address(settings);
  if (system && !environment_names_proxy(env)) plan.fixed = system;
  return plan;
}

}  // namespace qavo::providers

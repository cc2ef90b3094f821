// Proxy-setting text: the desktop's server list, the proxy variables and
// NO_PROXY against an address. Fields are separated by 0x01 bytes:
// server list, target address, then NAME=value environment entries.

#include <map>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "providers/http_client.hpp"
#include "providers/proxy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto text = qavo::fuzz::as_text(data + 1, size - 1);
  std::vector<std::string> fields;
  size_t start = 0;
  // The <= lets the loop run once even for empty text, so fields[0] below exists. A trailing
  // separator yields an empty last field: "a" plus 0x01 gives "a" and "".
  while (start <= text.size()) {
    size_t end = text.find('\x01', start);
    if (end == std::string_view::npos) end = text.size();
    fields.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  qavo::system::SystemProxySettings settings;
  settings.enabled = data[0] & 1;
  settings.server = fields[0];
  const std::string url = fields.size() > 1 ? fields[1] : "https://api.example.test/v1";
  std::map<std::string, std::string> vars;
  for (size_t i = 2; i < fields.size(); ++i) {
    const auto eq = fields[i].find('=');
    // Splits at the first "=", so "A=b=c" sets A to "b=c". An entry without "=" is dropped, and a
    // repeated name keeps its last value.
    if (eq != std::string::npos) vars[fields[i].substr(0, eq)] = fields[i].substr(eq + 1);
  }
  // Set after the input's entries, so it overrides a REQUEST_METHOD among them.
  if (data[0] & 2) vars["REQUEST_METHOD"] = "GET";  // under CGI
  // Reads only the map, not the process environment, so an input gives the same lookups on every
  // machine. An empty value counts as set.
  qavo::providers::EnvLookup env = [&](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };

  if (auto address = qavo::providers::system_proxy_address(settings)) {
    FUZZ_CHECK(!address->empty(), "empty proxy address");
    FUZZ_CHECK(address->find("://") != std::string::npos, *address);
    // rfind from position 0 tests the prefix only; "socks" later in the address is accepted.
    FUZZ_CHECK(address->rfind("socks", 0) != 0, *address);
  }
  const auto plan = qavo::providers::provider_proxy_plan(settings, env);
  const std::string chosen = plan.for_url(url, env);
  // A fixed proxy must be chosen whatever the target address is.
  if (plan.fixed) FUZZ_CHECK(chosen == *plan.fixed, chosen);
  (void)qavo::providers::check_proxy_plan(plan);
  (void)qavo::providers::environment_names_proxy(env);
  if (auto it = vars.find("NO_PROXY"); it != vars.end()) {
    (void)qavo::providers::no_proxy_matches(it->second, url);
    // "*" excludes every host.
    FUZZ_CHECK(qavo::providers::no_proxy_matches("*", url), url);
  }
  (void)qavo::providers::redact_url(url);
  return 0;
}

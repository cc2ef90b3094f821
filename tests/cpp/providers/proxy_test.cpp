// Proxy choice as pure functions.

#include <gtest/gtest.h>

#include "providers/http_client.hpp"
#include "providers/proxy.hpp"
#include "support.hpp"

namespace qavo::providers {
namespace {

using system::SystemProxySettings;
using testing::env_with;

TEST(SystemProxyAddress, ServerTextCases) {
  struct Case {
    bool enabled;
    std::string server;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {true, "127.0.0.1:7890", "http://127.0.0.1:7890"},
      {true, "http=10.0.0.1:8080;https=10.0.0.1:8443", "http://10.0.0.1:8443"},
      {true, " HTTPS = 10.0.0.1:3128 ;http=10.0.0.2:80", "http://10.0.0.1:3128"},
      {true, "http=10.0.0.2:80;ftp=10.0.0.3:21", "http://10.0.0.2:80"},
      {true, "https=;http=10.0.0.2:80", std::nullopt},
      {true, "socks=127.0.0.1:1080", std::nullopt},
      {true, "https=https://10.0.0.4:443", "https://10.0.0.4:443"},
      {true, "https=[::1]:8443", "http://[::1]:8443"},
      {true, "noequals;http=10.0.0.5:81", "http://10.0.0.5:81"},
      {true, "   ", std::nullopt},
      {true, "", std::nullopt},
      {false, "127.0.0.1:7890", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(system_proxy_address(SystemProxySettings{c.enabled, c.server}), c.expected) << c.server;
  }
}

TEST(ProviderProxyPlan, EnvironmentDecidesWheneverAVariableIsSet) {
  const SystemProxySettings system{true, "127.0.0.1:7890"};
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::optional<std::string> fixed;
  };
  const Case cases[] = {
      {"no variables", {}, "http://127.0.0.1:7890"},
      {"blank HTTPS_PROXY", {{"HTTPS_PROXY", "   "}}, "http://127.0.0.1:7890"},
      {"empty all_proxy", {{"all_proxy", ""}}, "http://127.0.0.1:7890"},
      {"http_proxy", {{"http_proxy", "http://10.1.1.1:3128"}}, std::nullopt},
      {"HTTP_PROXY", {{"HTTP_PROXY", "10.1.1.1:3128"}}, std::nullopt},
      {"https_proxy", {{"https_proxy", "10.1.1.1:3128"}}, std::nullopt},
      {"ALL_PROXY", {{"ALL_PROXY", "socks5://10.1.1.1:1080"}}, std::nullopt},
      {"NO_PROXY alone does not count", {{"NO_PROXY", "*"}}, "http://127.0.0.1:7890"},
      {"value that is not valid UTF-8", {{"HTTPS_PROXY", "http://p\xff:1"}}, "http://127.0.0.1:7890"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(provider_proxy_plan(system, env_with(c.env)).fixed, c.fixed) << c.what;
  }
  // The system proxy applies to http and https alike.
  auto plan = provider_proxy_plan(system, env_with());
  EXPECT_EQ(plan.for_url("http://a.example/", env_with()), "http://127.0.0.1:7890");
  EXPECT_EQ(plan.for_url("https://a.example/", env_with()), "http://127.0.0.1:7890");
  // The desktop's IPv6 proxy (bracketed when read) is an address the client takes.
  auto v6 = provider_proxy_plan(SystemProxySettings{true, "http=[fd00::2]:3128"}, env_with());
  EXPECT_EQ(v6.fixed, "http://[fd00::2]:3128");
  EXPECT_TRUE(check_proxy_plan(v6).ok());
  // Disabled settings: the environment's rules, even with nothing set.
  EXPECT_FALSE(provider_proxy_plan(SystemProxySettings{false, "127.0.0.1:7890"}, env_with()).fixed);
}

TEST(EnvironmentProxy, RulesPerScheme) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::string url;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing set", {}, "https://api.example/v1", ""},
      {"HTTPS_PROXY for https", {{"HTTPS_PROXY", "http://p:1"}}, "https://api.example/v1", "http://p:1"},
      {"HTTPS_PROXY not for http", {{"HTTPS_PROXY", "http://p:1"}}, "http://api.example/v1", ""},
      {"http_proxy for http", {{"http_proxy", "p:2"}}, "http://api.example/v1", "http://p:2"},
      {"upper case first", {{"HTTP_PROXY", "http://up:1"}, {"http_proxy", "http://low:1"}}, "http://a/", "http://up:1"},
      {"blank upper falls to lower", {{"HTTP_PROXY", " "}, {"http_proxy", "http://low:1"}}, "http://a/", "http://low:1"},
      {"ALL_PROXY for both", {{"ALL_PROXY", "socks5://s:9"}}, "https://a/", "socks5://s:9"},
      {"specific beats ALL_PROXY", {{"ALL_PROXY", "http://all:1"}, {"HTTPS_PROXY", "http://s:1"}}, "https://a/", "http://s:1"},
      {"CGI ignores HTTP_PROXY", {{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "http://evil:1"}}, "http://a/", ""},
      {"CGI keeps ALL_PROXY", {{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "http://evil:1"}, {"ALL_PROXY", "http://all:1"}}, "http://a/", "http://all:1"},
      {"NO_PROXY domain suffix", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.com"}}, "https://api.example.com/", ""},
      {"NO_PROXY leading dot", {{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", ".example.com"}}, "https://example.com/", ""},
      {"NO_PROXY no partial word", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "ample.com"}}, "https://example.com/", "http://p:1"},
      {"NO_PROXY ip", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "127.0.0.1"}}, "http://127.0.0.1:8080/", ""},
      {"NO_PROXY cidr", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "http://10.2.3.4/", ""},
      {"NO_PROXY cidr miss", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "http://11.2.3.4/", "http://p:1"},
      {"NO_PROXY star", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}, "http://a/", ""},
      {"NO_PROXY ipv6", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "::1"}}, "http://[::1]:80/", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(environment_proxy_for(c.url, env_with(c.env)), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace qavo::providers

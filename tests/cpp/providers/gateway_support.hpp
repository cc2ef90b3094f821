#pragma once
// Fixture for the provider commands against the loopback fake: a saved key
// (local key file, no D-Bus), a fresh fake provider and options that keep
// the machine's proxy settings and environment out.

#include <gtest/gtest.h>

#include <memory>

#include "providers/commands.hpp"
#include "providers/gateway.hpp"
#include "support.hpp"

namespace qavo::providers::testing {

class GatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env = std::make_unique<TempAppData>();
    ASSERT_TRUE(save_provider_key(AppHandle{}, kRef, kTestKey).ok());
    fake = std::make_unique<FakeProvider>(fakeArgs());
    options.systemProxy = system::SystemProxySettings{false, ""};
    options.env = env_with();
  }
  virtual std::vector<std::string> fakeArgs() { return {}; }

  // Recorded requests of one path (any port).
  std::vector<Json> recorded(const std::string& path) {
    std::vector<Json> out;
    for (const auto& r : fake->requests())
      if (r["path"] == path) out.push_back(r);
    return out;
  }
  static std::optional<std::string> header(const Json& request, const std::string& name) {
    std::optional<std::string> out;
    for (const auto& pair : request["headers"]) {
      std::string n = pair[0];
      if (strcasecmp(n.c_str(), name.c_str()) == 0) out = pair[1].get<std::string>();
    }
    return out;
  }

  // A provider reply as the page receives it, read back.
  static Json page_reply(const Result<RawJson>& r) { return Json::parse(r.value().text); }

  static constexpr const char* kRef = "provider:fake";
  std::unique_ptr<TempAppData> env;
  std::unique_ptr<FakeProvider> fake;
  TransportOptions options;
};

}  // namespace qavo::providers::testing

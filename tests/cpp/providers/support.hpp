#pragma once
// Test support: a temporary app-data folder, the loopback fake provider as a
// child process, and a few small helpers.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "providers/http_client.hpp"

namespace qavo::providers::testing {

// XDG_DATA_HOME in a fresh temporary folder; without D-Bus unless the
// keyring run asked for it (QAVO_KEYRING_TESTS=1).
class TempAppData {
 public:
  explicit TempAppData(bool keepSessionBus = false);
  ~TempAppData();
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path appData() const;  // root/xdg/<identifier>
  std::filesystem::path workspace() const { return root_ / "workspace"; }

 private:
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
  void set(const char* name, const std::optional<std::string>& value);
};

bool keyring_run();

class FakeProvider {
 public:
  explicit FakeProvider(const std::vector<std::string>& extraArgs = {});
  ~FakeProvider();
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  int port = 0, uploadPort = 0, proxyPort = 0, tlsPort = 0;
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::string uploadBase() const { return "http://127.0.0.1:" + std::to_string(uploadPort); }
  std::string tlsBase() const { return "https://127.0.0.1:" + std::to_string(tlsPort); }
  std::string proxy() const { return "127.0.0.1:" + std::to_string(proxyPort); }

  void script(const Json& rules);  // {"rules":[...]}
  Json requests();
  void reset();

 private:
  pid_t pid_ = -1;
  int stdinFd_ = -1;
};

std::string base64_decode(const std::string& text);
std::string base64_encode(const std::string& bytes);
// A port nobody listens on.
int refused_port();
// Self-signed certificate for 127.0.0.1 (PEM files in dir).
bool make_self_signed(const std::filesystem::path& dir, std::string& cert, std::string& key);
// An environment without proxy variables (plus the given ones).
EnvLookup env_with(std::map<std::string, std::string> vars = {});

inline const char* kTestKey = "sk-test-key";

}  // namespace qavo::providers::testing

// Key store against a real Secret Service. Run by run-with-keyring.sh (a
// private session bus with gnome-keyring); skipped elsewhere.

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <optional>
#include <vector>

#include "platform/system/secret_store.hpp"
#include "providers/commands.hpp"
#include "providers/key_store.hpp"
#include "support.hpp"

namespace qavo::providers {
namespace {

namespace fs = std::filesystem;
using system::SecretEntry;
using system::SecretFailure;

const AppHandle kApp{};

class KeyringStore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::keyring_run()) GTEST_SKIP() << "needs run-with-keyring.sh";
    env_ = std::make_unique<testing::TempAppData>(/*keepSessionBus=*/true);
    ASSERT_TRUE(system::secret_open().ok) << system::secret_open().error.text();
  }
  void TearDown() override {
    if (env_) {
      for (const char* ref : {"provider:a", "provider:legacy", "provider:bytes"}) clear_provider_key(kApp, ref);
    }
  }
  fs::path key_file(const std::string& ref) const { return env_->appData() / "provider-secrets" / key_file_name(ref); }
  std::unique_ptr<testing::TempAppData> env_;
};

TEST_F(KeyringStore, UnknownKeyNamesEveryStep) {
  auto got = get_provider_key(kApp, "provider:never-saved");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(),
            "keyring:No matching entry found in secure storage"
            " | legacy_keyring:No matching entry found in secure storage"
            " | local_secure_store:No such file or directory (os error 2)"
            " | security_cli:当前平台不支持 security 命令兜底。");
}

TEST_F(KeyringStore, KeysComeBackByteForByteFromTheKeyring) {
  const std::string keys[] = {"sk-abc", "  spaced\t", "密钥🔑", std::string("a\0b", 3)};
  for (const auto& key : keys) {
    ASSERT_TRUE(save_provider_key(kApp, "provider:bytes", key).ok());
    auto direct = system::secret_lookup(SecretEntry{kKeyringService, "provider:bytes"});
    ASSERT_TRUE(direct.ok) << direct.error.text();
    EXPECT_EQ(direct.value, key);
    EXPECT_EQ(get_provider_key(kApp, "provider:bytes").value(), key);
    EXPECT_FALSE(fs::exists(key_file("provider:bytes")));  // the keyring took it: no file
  }
}

TEST_F(KeyringStore, ReferenceWithANulNeverReachesAnotherProvidersKey) {
  ASSERT_TRUE(save_provider_key(kApp, "provider:a", "sk-real").ok());
  const std::string alias("provider:a\0-other", 18);
  auto saved = save_provider_key(kApp, alias, "sk-intruder");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), kBadKeyRef);
  EXPECT_FALSE(clear_provider_key(kApp, alias).ok());
  EXPECT_FALSE(get_provider_key(kApp, alias).ok());
  EXPECT_EQ(get_provider_key(kApp, "provider:a").value(), "sk-real");
}

TEST_F(KeyringStore, KeyringWinsOverAStaleKeyFile) {
  ASSERT_TRUE(write_local_key_file("provider:a", "sk-stale").ok());
  ASSERT_TRUE(system::secret_store(SecretEntry{kKeyringService, "provider:a"}, "t", "sk-fresh").ok);
  EXPECT_EQ(get_provider_key(kApp, "provider:a").value(), "sk-fresh");
  // A confirmed keyring save removes the stale file.
  ASSERT_TRUE(save_provider_key(kApp, "provider:a", "sk-newer").ok());
  EXPECT_FALSE(fs::exists(key_file("provider:a")));
  EXPECT_EQ(get_provider_key(kApp, "provider:a").value(), "sk-newer");
}

// Makes the Secret Service unreachable for this process while it lives.
class SessionBusHidden {
 public:
  SessionBusHidden() {
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
  }
  ~SessionBusHidden() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A key saved while the keyring cannot be reached goes to the key file; when
// the keyring answers again its older entry must not win over that newer key.
TEST_F(KeyringStore, KeySavedWhileTheKeyringWasAwayWinsOverItsOlderEntry) {
  ASSERT_TRUE(save_provider_key(kApp, "provider:a", "sk-old").ok());
  {
    SessionBusHidden away;
    ASSERT_TRUE(save_provider_key(kApp, "provider:a", "sk-new").ok());
    EXPECT_EQ(get_provider_key(kApp, "provider:a").value(), "sk-new");
  }
  ASSERT_EQ(system::secret_lookup(SecretEntry{kKeyringService, "provider:a"}).value, "sk-old");
  EXPECT_EQ(get_provider_key(kApp, "provider:a").value(), "sk-new");
  EXPECT_TRUE(has_provider_key(kApp, "provider:a").value());

  // The next save the keyring takes ends the file's lead.
  ASSERT_TRUE(save_provider_key(kApp, "provider:a", "sk-newest").ok());
  EXPECT_FALSE(fs::exists(key_file("provider:a")));
  EXPECT_EQ(system::secret_lookup(SecretEntry{kKeyringService, "provider:a"}).value, "sk-newest");
  EXPECT_EQ(get_provider_key(kApp, "provider:a").value(), "sk-newest");
}

// A key the keyring holds is not "absent" because the keyring cannot be
// reached today; references it never held still are.
TEST_F(KeyringStore, KeyInTheKeyringReadsAsUnreadableWhileTheKeyringIsAway) {
  ASSERT_TRUE(save_provider_key(kApp, "provider:a", "sk-in-keyring").ok());
  // Saved before the store kept its list: the first read notes it.
  ASSERT_TRUE(system::secret_store(SecretEntry{kLegacyKeyringService, "provider:legacy"}, "t", "sk-older").ok);
  ASSERT_EQ(get_provider_key(kApp, "provider:legacy").value(), "sk-older");
  const fs::path list = env_->appData() / "provider-secrets" / "keyring-references.list";
  ASSERT_TRUE(fs::exists(list));
  struct stat st {};
  ASSERT_EQ(::stat(list.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(list);
  const std::string listed{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(listed.find("sk-"), std::string::npos);
  {
    SessionBusHidden away;
    for (const char* ref : {"provider:a", "provider:legacy"}) {
      auto has = has_provider_key(kApp, ref);
      ASSERT_FALSE(has.ok()) << ref;
      EXPECT_EQ(has.error().rfind(std::string(kKeyUnreadable) + "这个 Key 保存在系统钥匙串里，而系统钥匙串现在连接不上", 0), 0u)
          << has.error();
      EXPECT_NE(has.error().find("no D-Bus session bus"), std::string::npos) << has.error();
      EXPECT_EQ(get_provider_key(kApp, ref).error(), has.error());
    }
    EXPECT_FALSE(has_provider_key(kApp, "provider:bytes").value());
  }
  // Cleared while the keyring answers: absent again when it is away.
  ASSERT_TRUE(clear_provider_key(kApp, "provider:a").value());
  // Removed behind the store's back: the next read that finds none drops it.
  ASSERT_TRUE(system::secret_delete(SecretEntry{kLegacyKeyringService, "provider:legacy"}).ok);
  EXPECT_FALSE(has_provider_key(kApp, "provider:legacy").value());
  SessionBusHidden away;
  EXPECT_FALSE(has_provider_key(kApp, "provider:a").value());
  EXPECT_FALSE(has_provider_key(kApp, "provider:legacy").value());
}

TEST_F(KeyringStore, OlderServiceIsReadNeverWrittenAndCleared) {
  ASSERT_TRUE(system::secret_store(SecretEntry{kLegacyKeyringService, "provider:legacy"}, "t", "sk-old").ok);
  EXPECT_EQ(get_provider_key(kApp, "provider:legacy").value(), "sk-old");
  EXPECT_TRUE(has_provider_key(kApp, "provider:legacy").value());
  // Reading did not copy it to the current service.
  EXPECT_EQ(system::secret_lookup(SecretEntry{kKeyringService, "provider:legacy"}).error.kind, SecretFailure::NoEntry);

  ASSERT_TRUE(save_provider_key(kApp, "provider:legacy", "sk-new").ok());
  EXPECT_EQ(get_provider_key(kApp, "provider:legacy").value(), "sk-new");
  EXPECT_EQ(system::secret_lookup(SecretEntry{kLegacyKeyringService, "provider:legacy"}).value, "sk-old");

  EXPECT_TRUE(clear_provider_key(kApp, "provider:legacy").value());
  for (const char* service : {kKeyringService, kLegacyKeyringService}) {
    EXPECT_EQ(system::secret_lookup(SecretEntry{service, "provider:legacy"}).error.kind, SecretFailure::NoEntry)
        << service;
  }
  EXPECT_FALSE(has_provider_key(kApp, "provider:legacy").value());
}

// The entry read first may hold the newest key: an older key file behind it
// must not stand in for it unannounced.
TEST_F(KeyringStore, NonUtf8EntryIsReportedAndNoOlderKeyStandsIn) {
  const std::string expected = std::string(kKeyUnreadable) +
                               "系统钥匙串里保存的 Key 不是有效的 UTF-8 文本。重新保存这个 Provider 的 Key 即可替换。"
                               " | keyring:Data is not UTF-8 encoded";
  for (bool olderFile : {true, false}) {
    ASSERT_TRUE(system::secret_store(SecretEntry{kKeyringService, "provider:bytes"}, "t", "\xff\xfe").ok);
    if (olderFile) ASSERT_TRUE(write_local_key_file("provider:bytes", "sk-from-file").ok());
    auto got = get_provider_key(kApp, "provider:bytes");
    ASSERT_FALSE(got.ok()) << olderFile;
    EXPECT_EQ(got.error(), expected);
    EXPECT_EQ(has_provider_key(kApp, "provider:bytes").error(), expected);
    ASSERT_TRUE(clear_provider_key(kApp, "provider:bytes").value());
  }
}

TEST_F(KeyringStore, DamagedNewerKeyFileIsReportedAndTheOlderEntryNeverStandsIn) {
  ASSERT_TRUE(save_provider_key(kApp, "provider:a", "sk-old").ok());
  {
    SessionBusHidden away;
    ASSERT_TRUE(save_provider_key(kApp, "provider:a", "sk-new").ok());
  }
  fs::resize_file(key_file("provider:a"), 20);
  auto has = has_provider_key(kApp, "provider:a");
  ASSERT_FALSE(has.ok());
  EXPECT_EQ(has.error().rfind(std::string(kKeyUnreadable) + "本地密钥文件已损坏", 0), 0u) << has.error();
  EXPECT_EQ(get_provider_key(kApp, "provider:a").error(), has.error());
  EXPECT_EQ(fs::file_size(key_file("provider:a")), 20u);  // kept as it is
  // A new save replaces it.
  ASSERT_TRUE(save_provider_key(kApp, "provider:a", "sk-newest").ok());
  EXPECT_EQ(get_provider_key(kApp, "provider:a").value(), "sk-newest");
  EXPECT_FALSE(fs::exists(key_file("provider:a")));
}

}  // namespace
}  // namespace qavo::providers

namespace qavo::providers {
namespace {

// Runs in its own process after the others (it leaves the keyring locked).
TEST(KeyringLocked, LockedKeyringNeitherPromptsNorBlocks) {
  if (!testing::keyring_run()) GTEST_SKIP() << "needs run-with-keyring.sh";
  testing::TempAppData env(/*keepSessionBus=*/true);
  ASSERT_TRUE(system::secret_store(SecretEntry{kKeyringService, "provider:locked"}, "t", "sk-in-keyring").ok);

  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr);
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr);
  GList* objects = g_list_append(nullptr, collection);
  ASSERT_GE(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1);
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);

  // Stored but locked: not reported as absent.
  auto got = get_provider_key(kApp, "provider:locked");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), std::string(kKeyUnreadable) +
                             "系统钥匙串已锁定或没有响应。重新保存这个 Provider 的 Key 即可替换。 | keyring:Couldn't "
                             "access platform secure storage: the keyring holding this entry is locked");
  EXPECT_EQ(has_provider_key(kApp, "provider:locked").error(), got.error());
  // The save falls back to the key file at once.
  ASSERT_TRUE(save_provider_key(kApp, "provider:locked", "sk-in-file").ok());
  EXPECT_TRUE(fs::exists(env.appData() / "provider-secrets" / key_file_name("provider:locked")));
  EXPECT_EQ(get_provider_key(kApp, "provider:locked").value(), "sk-in-file");
}

}  // namespace
}  // namespace qavo::providers

namespace qavo::providers {
namespace {

// A daemon that stops answering (SIGSTOP) costs one time-out, not one a call:
// the calls after it answer at once until the pause has passed. Run in its
// own process with the daemon's pid in QAVO_KEYRING_DAEMON_PID.
TEST(KeyringStopped, SilentKeyringCostsOneTimeOutNotOneACall) {
  if (!testing::keyring_run()) GTEST_SKIP() << "needs run-with-keyring.sh";
  const char* pidText = std::getenv("QAVO_KEYRING_DAEMON_PID");
  if (!pidText) GTEST_SKIP() << "needs the keyring daemon's pid";
  const pid_t daemon = static_cast<pid_t>(std::atoi(pidText));
  testing::TempAppData env(/*keepSessionBus=*/true);
  ASSERT_TRUE(save_provider_key(kApp, "provider:a", "sk-in-keyring").ok());
  const auto pause = std::chrono::seconds(8);
  system::set_secret_silence_pause(pause);

  struct Continue {
    pid_t pid;
    ~Continue() { ::kill(pid, SIGCONT); }
  } resume{daemon};
  ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
  const std::string timedOut = "did not answer within " + std::to_string(system::kSecretCallLimit.count()) + " ms";
  const std::string notAsked = "not asked again yet";

  auto first = has_provider_key(kApp, "provider:a");
  const auto afterTimeOut = std::chrono::steady_clock::now();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().rfind(std::string(kKeyUnreadable) + "系统钥匙串已锁定或没有响应", 0), 0u) << first.error();
  EXPECT_NE(first.error().find(timedOut), std::string::npos) << first.error();
  EXPECT_EQ(first.error().find(notAsked), std::string::npos) << first.error();

  // Every key command answers without asking the silent daemon again.
  std::vector<std::string> answers;
  for (int i = 0; i < 3; ++i) answers.push_back(has_provider_key(kApp, "provider:a").error());
  answers.push_back(get_provider_key(kApp, "provider:b").error());
  // The save lands in the key file, which is read first from now on.
  ASSERT_TRUE(save_provider_key(kApp, "provider:c", "sk-in-file").ok());
  EXPECT_EQ(get_provider_key(kApp, "provider:c").value(), "sk-in-file");
  EXPECT_TRUE(clear_provider_key(kApp, "provider:c").value());
  ASSERT_LT(std::chrono::steady_clock::now() - afterTimeOut, pause) << "too slow to tell";
  for (const auto& answer : answers) {
    EXPECT_NE(answer.find(notAsked), std::string::npos) << answer;
    EXPECT_EQ(answer.rfind(kKeyUnreadable, 0), 0u) << answer;
  }

  // Once it answers again, the first call after the pause asks it.
  ASSERT_EQ(::kill(daemon, SIGCONT), 0);
  std::this_thread::sleep_until(afterTimeOut + pause + std::chrono::milliseconds(100));
  auto back = get_provider_key(kApp, "provider:a");
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), "sk-in-keyring");
  EXPECT_TRUE(clear_provider_key(kApp, "provider:a").value());
  system::set_secret_silence_pause(system::kSecretSilencePause);
}

}  // namespace
}  // namespace qavo::providers

// Key store without a Secret Service: the encrypted local key files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "providers/commands.hpp"
#include "providers/key_store.hpp"
#include "support.hpp"

namespace qavo::providers {
namespace {

namespace fs = std::filesystem;
using testing::TempAppData;

// Saves, reads, checks and clears provider keys where no secret service can be reached, so that
// the keys live in encrypted local files. Apart from the file-name test, each test works in its
// own temporary app-data folder and goes through the key commands. Several then look at the disk
// directly: key_file_name leads from a reference to its file in provider-secrets, and
// keystore/master.key is needed to decrypt it. Damage is done between a save and a read, to see
// which error comes back.
const AppHandle kApp{};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

unsigned mode_of(const fs::path& p) {
  // Zeroed first, so a path that cannot be examined reads as mode 0.
  struct stat st{};
  ::stat(p.c_str(), &st);
  // Keeps the permission bits and drops the file type, set-id and sticky bits.
  return st.st_mode & 0777;
}

TEST(KeyFileName, UrlSafeBase64WithoutPadding) {
  // The bytes FB FF split into the six-bit groups 62, 63 and 60, which give "-", "_" and "8". An
  // empty reference still gets a name, the bare suffix.
  const std::pair<std::string, std::string> cases[] = {
      {"provider:deepseek", "cHJvdmlkZXI6ZGVlcHNlZWs.bin"},
      {"", ".bin"},
      {"\xfb\xff", "-_8.bin"},     // the two URL-safe digits, no "="
      {"ab", "YWI.bin"},
      {"provider:通义", "cHJvdmlkZXI66YCa5LmJ.bin"},
  };
  for (const auto& [ref, name] : cases) EXPECT_EQ(key_file_name(ref), name) << ref;
}

TEST(KeyStoreWithoutDbus, UnknownKeyListsEverySource) {
  TempAppData env;
  const std::string noBus = "Couldn't access platform secure storage: no D-Bus session bus";
  auto got = get_provider_key(kApp, "provider:deepseek");
  ASSERT_FALSE(got.ok());
  // Each source adds its own prefixed cause, joined by " | " in the order they are listed. The
  // whole text is compared, so a change in order or wording fails here.
  EXPECT_EQ(got.error(), "keyring_init:" + noBus + " | legacy_keyring_init:" + noBus +
                             " | local_secure_store:No such file or directory (os error 2)"
                             " | security_cli:当前平台不支持 security 命令兜底。");
  // For the yes-or-no question an absent key is a plain false, although reading it is an error.
  EXPECT_FALSE(has_provider_key(kApp, "provider:deepseek").value());
  // Clear of an absent key answers true and creates the folder.
  fs::remove_all(env.appData() / "provider-secrets");
  EXPECT_TRUE(clear_provider_key(kApp, "provider:deepseek").value());
  EXPECT_TRUE(fs::is_directory(env.appData() / "provider-secrets"));
}

TEST(KeyStoreWithoutDbus, ReferencesWithControlCharactersAreRefusedByEveryKeyCommand) {
  TempAppData env;
  // The explicit length 12 keeps the NUL and the "b" after it; without it the string would end at
  // "provider:a". C2 85 is the UTF-8 form of the control character U+0085.
  const std::string refused[] = {std::string("provider:a\0b", 12), "provider:a\n", "\tprovider:a", "provider:\x7f",
                                 "provider:\xC2\x85"};
  for (const auto& ref : refused) {
    auto saved = save_provider_key(kApp, ref, "sk-1");
    ASSERT_FALSE(saved.ok()) << ref;
    EXPECT_EQ(saved.error(), kBadKeyRef);
    EXPECT_EQ(get_provider_key(kApp, ref).error(), kBadKeyRef);
    EXPECT_EQ(has_provider_key(kApp, ref).error(), kBadKeyRef);
    EXPECT_EQ(clear_provider_key(kApp, ref).error(), kBadKeyRef);
  }
  // Looks under the name without the control characters, which a save that stripped them or
  // stopped at the NUL would have used.
  EXPECT_FALSE(fs::exists(env.appData() / "provider-secrets" / key_file_name("provider:a")));
  // Spaces, punctuation and other scripts are references like any other.
  for (const std::string ref : {"provider:a b", "provider:通义", "provider:\xC2\xA0x"}) {
    // The no-break space C2 A0 shares its first byte with the refused C2 85, so the check has to
    // judge whole characters, not single bytes.
    ASSERT_TRUE(save_provider_key(kApp, ref, "sk-1").ok()) << ref;
    EXPECT_EQ(get_provider_key(kApp, ref).value(), "sk-1");
  }
}

TEST(KeyStoreWithoutDbus, SavedKeysComeBackByteForByte) {
  TempAppData env;
  // Covers outer blanks that must not be trimmed, an empty key, multi-byte text and a long key.
  const std::string keys[] = {"sk-abc123", "  padded key\t ", "", "密钥-中文-🔑", std::string(4000, 'k')};
  for (const auto& key : keys) {
    // The reference stays the same, so each save must also replace the key before it.
    ASSERT_TRUE(save_provider_key(kApp, "provider:x", key).ok());
    auto got = get_provider_key(kApp, "provider:x");
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got.value(), key);
    // Holds for the empty key too: a key counts as present because it was saved, not because it
    // has content.
    EXPECT_TRUE(has_provider_key(kApp, "provider:x").value());
  }
}

TEST(KeyStoreWithoutDbus, FilesArePrivateAndNeverHoldTheKeyInClear) {
  TempAppData env;
  const std::string key = "sk-live-0123456789abcdef";
  ASSERT_TRUE(save_provider_key(kApp, "provider:deepseek", key).ok());
  // The name is spelled out instead of computed, so a change to the naming scheme, which would
  // orphan files already saved, fails here.
  fs::path file = env.appData() / "provider-secrets" / "cHJvdmlkZXI6ZGVlcHNlZWs.bin";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  std::string blob = slurp(file);
  EXPECT_EQ(blob.find(key), std::string::npos);
  // Searches for the tail alone as well, in case only part of the key were left readable.
  EXPECT_EQ(blob.find("0123456789abcdef"), std::string::npos);

  fs::path master = env.appData() / "keystore" / "master.key";
  ASSERT_TRUE(fs::exists(master));
  EXPECT_EQ(mode_of(master), 0600u);
  EXPECT_EQ(mode_of(master.parent_path()), 0700u);
  EXPECT_EQ(fs::file_size(master), 32u);
  // No temporary files left behind.
  size_t entries = std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator());
  // The key file itself is the single entry allowed.
  EXPECT_EQ(entries, 1u);

  // Two saves of one key give different files (fresh nonce), the master key stays.
  std::string masterBefore = slurp(master);
  ASSERT_TRUE(save_provider_key(kApp, "provider:deepseek", key).ok());
  // Equal files would reveal that the same key was saved again.
  EXPECT_NE(slurp(file), blob);
  EXPECT_EQ(slurp(master), masterBefore);
}

TEST(KeyStoreWithoutDbus, DamagedOrMovedFilesFailToDecrypt) {
  TempAppData env;
  const std::string key = "sk-secret-value";
  ASSERT_TRUE(save_provider_key(kApp, "provider:a", key).ok());
  fs::path dir = env.appData() / "provider-secrets";
  fs::path file = dir / key_file_name("provider:a");
  // The intact content is the base of every case below, so no case builds on the damage of
  // another.
  std::string blob = slurp(file);

  struct Case {
    const char* what;
    std::string content;
    std::string ref;
  };
  std::string flipped = blob;
  flipped[flipped.size() / 2] ^= 0x01;
  // Written without a keyring, the file is marked as the newer key; moving
  // it behind the keyring would let an older entry win.
  ASSERT_EQ(blob[0], 2);
  std::string demoted = blob;
  demoted[0] = 1;
  const Case cases[] = {
      {"one bit flipped", flipped, "provider:a"},
      {"marked as older than the keyring", demoted, "provider:a"},
      {"truncated", blob.substr(0, 10), "provider:a"},
      {"copied to another reference", blob, "provider:b"},
  };
  for (const auto& c : cases) {
    // Truncation replaces the whole file, so the damage of the previous case is gone. The last
    // case puts the intact file of provider:a under the name of provider:b, and it must fail
    // because the content is bound to its reference.
    std::ofstream(dir / key_file_name(c.ref), std::ios::binary | std::ios::trunc) << c.content;
    auto got = get_provider_key(kApp, c.ref);
    ASSERT_FALSE(got.ok()) << c.what;
    // Searched for anywhere in the text, since the error also lists the other key sources.
    EXPECT_NE(got.error().find("local_secure_store:本地密钥文件解密失败："), std::string::npos) << c.what;
    EXPECT_EQ(got.error().find(key), std::string::npos) << c.what;
  }
}

TEST(KeyStoreWithoutDbus, KeyFolderAloneIsUseless) {
  TempAppData env;
  ASSERT_TRUE(save_provider_key(kApp, "provider:a", "sk-1").ok());
  // The key file stays in place, so the failure below comes from the lost master key alone.
  fs::remove_all(env.appData() / "keystore");  // the folder copied elsewhere without its master key
  auto got = get_provider_key(kApp, "provider:a");
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().find("local_secure_store:本地密钥文件解密失败："), std::string::npos);
}

TEST(KeyStoreWithoutDbus, ClearRemovesTheFile) {
  TempAppData env;
  ASSERT_TRUE(save_provider_key(kApp, "provider:a", "sk-1").ok());
  ASSERT_TRUE(save_provider_key(kApp, "provider:a", "sk-2").ok());
  EXPECT_EQ(get_provider_key(kApp, "provider:a").value(), "sk-2");
  EXPECT_TRUE(clear_provider_key(kApp, "provider:a").value());
  EXPECT_FALSE(fs::exists(env.appData() / "provider-secrets" / key_file_name("provider:a")));
  // The first key, sk-1, must not come back once the newer one is cleared.
  EXPECT_FALSE(has_provider_key(kApp, "provider:a").value());
  // A second clear: the file is absent, still true.
  EXPECT_TRUE(clear_provider_key(kApp, "provider:a").value());
}

TEST(KeyStoreWithoutDbus, SaveNamesTheFolderThatCannotBeMadeWhenNothingCanBeWritten) {
  TempAppData env;
  // The app-data folder is a file: neither the master key nor the key file fits.
  fs::create_directories(env.appData().parent_path());
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // save runs.
  std::ofstream(env.appData()) << "not a folder";
  auto saved = save_provider_key(kApp, "provider:a", "sk-1");
  ASSERT_FALSE(saved.ok());
  // Both folders are blocked, and the error reported is the one about creating the key folder.
  EXPECT_EQ(saved.error().rfind("创建本地密钥目录失败：", 0), 0u) << saved.error();
  EXPECT_FALSE(has_provider_key(kApp, "provider:a").value());
  // The call succeeds but answers false, unlike clearing an absent key in a usable folder, which
  // answers true.
  EXPECT_FALSE(clear_provider_key(kApp, "provider:a").value());
}

}  // namespace
}  // namespace qavo::providers

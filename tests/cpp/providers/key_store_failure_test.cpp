// Key store failures without a Secret Service: a key that is stored but
// cannot be read, saves that fail for a named cause, a lost master key, and
// the references every key command refuses.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>

#include "providers/commands.hpp"
#include "providers/key_store.hpp"
#include "support.hpp"

namespace qavo::providers {
namespace {

namespace fs = std::filesystem;
using testing::TempAppData;

const AppHandle kApp{};
const std::string kKey = "sk-live-0123456789abcdef";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

fs::path master_of(const TempAppData& env) { return env.appData() / "keystore" / "master.key"; }
fs::path file_of(const TempAppData& env, const std::string& ref) {
  return env.appData() / "provider-secrets" / key_file_name(ref);
}

bool is_root() { return ::geteuid() == 0; }

bool starts_with(const std::string& text, const std::string& lead) { return text.rfind(lead, 0) == 0; }

TEST(KeyStoreFailures, StoredKeyThatCannotBeReadIsReportedWithItsCauseNotAsAbsent) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& master, const fs::path& file)> damage;
    const char* cause;
    bool chmodCase;  // permissions do not stop root
  };
  const Case cases[] = {
      {"master key deleted", [](auto& m, auto&) { fs::remove(m); }, "本机主密钥文件（keystore/master.key）不见了", false},
      {"master key truncated", [](auto& m, auto&) { fs::resize_file(m, 5); }, "本机主密钥文件（keystore/master.key）已损坏",
       false},
      {"master key too long", [](auto& m, auto&) { write_file(m, slurp(m) + "x"); },
       "本机主密钥文件（keystore/master.key）已损坏", false},
      {"master key replaced", [](auto& m, auto&) { write_file(m, std::string(32, 'm')); }, "本地密钥文件已损坏", false},
      {"master key unreadable", [](auto& m, auto&) { ::chmod(m.c_str(), 0); }, "无法读取本机主密钥文件：没有权限", true},
      {"key file truncated", [](auto&, auto& f) { fs::resize_file(f, 10); }, "本地密钥文件已损坏", false},
      {"key file emptied", [](auto&, auto& f) { fs::resize_file(f, 0); }, "本地密钥文件已损坏", false},
      {"key file altered",
       [](auto&, auto& f) {
         std::string b = slurp(f);
         b[b.size() / 2] ^= 0x01;
         write_file(f, b);
       },
       "本地密钥文件已损坏", false},
      {"key file unreadable", [](auto&, auto& f) { ::chmod(f.c_str(), 0); }, "无法读取本地密钥文件：没有权限", true},
  };
  for (const auto& c : cases) {
    if (c.chmodCase && is_root()) continue;
    SCOPED_TRACE(c.what);
    TempAppData env;
    ASSERT_TRUE(save_provider_key(kApp, "provider:a", kKey).ok());
    const fs::path file = file_of(env, "provider:a");
    c.damage(master_of(env), file);
    const std::string damaged = slurp(file);

    auto has = has_provider_key(kApp, "provider:a");
    ASSERT_FALSE(has.ok()) << "answered " << has.value();
    EXPECT_TRUE(starts_with(has.error(), std::string(kKeyUnreadable) + c.cause)) << has.error();
    EXPECT_EQ(has.error().find(kKey), std::string::npos);
    EXPECT_EQ(get_provider_key(kApp, "provider:a").error(), has.error());
    // A provider command says why instead of asking for a key to be saved.
    auto request = provider_request(kApp, "provider:a", "http://127.0.0.1:9/models", "GET", std::nullopt);
    ASSERT_FALSE(request.ok());
    EXPECT_EQ(request.error(), "provider_key_missing: " + has.error());
    // Nothing was repaired or removed behind the seller's back.
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(slurp(file), damaged);
  }
  // Only a key that was never saved is absent.
  TempAppData env;
  EXPECT_FALSE(has_provider_key(kApp, "provider:a").value());
}

TEST(KeyStoreFailures, LostMasterKeyGivesWayOnlyToASellersSaveAndOtherFilesAreKept) {
  const struct {
    const char* what;
    bool truncate;  // else deleted
  } cases[] = {{"deleted", false}, {"truncated", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempAppData env;
    ASSERT_TRUE(save_provider_key(kApp, "provider:a", "sk-a").ok());
    ASSERT_TRUE(save_provider_key(kApp, "provider:b", "sk-b").ok());
    const fs::path master = master_of(env);
    if (c.truncate) fs::resize_file(master, 7);
    else fs::remove(master);
    const std::string lostMaster = c.truncate ? slurp(master) : "";
    const std::string fileB = slurp(file_of(env, "provider:b"));

    // The diagnostics probe, run unasked, does not replace it.
    auto probe = save_probe_key("provider:runtime-diagnostics:1", "probe");
    ASSERT_FALSE(probe.ok());
    EXPECT_TRUE(starts_with(probe.error(), "本机主密钥文件不见了或已损坏")) << probe.error();
    EXPECT_EQ(fs::exists(master), c.truncate);
    if (c.truncate) EXPECT_EQ(slurp(master), lostMaster);

    // The seller saves a new key for one provider: it works and is read back.
    ASSERT_TRUE(save_provider_key(kApp, "provider:a", "sk-a2").ok());
    EXPECT_EQ(get_provider_key(kApp, "provider:a").value(), "sk-a2");
    EXPECT_EQ(fs::file_size(master), 32u);
    // The other provider's file is kept and still reported as unreadable.
    EXPECT_EQ(slurp(file_of(env, "provider:b")), fileB);
    auto b = has_provider_key(kApp, "provider:b");
    ASSERT_FALSE(b.ok());
    EXPECT_TRUE(starts_with(b.error(), kKeyUnreadable)) << b.error();
    // A damaged master key is moved aside, never deleted.
    size_t aside = 0;
    for (const auto& entry : fs::directory_iterator(master.parent_path())) {
      const std::string name = entry.path().filename().string();
      if (name != "master.key" && name.find(".damaged") != std::string::npos) {
        ++aside;
        EXPECT_EQ(slurp(entry.path()), lostMaster);
      }
    }
    EXPECT_EQ(aside, c.truncate ? 1u : 0u);
  }
}

TEST(KeyStoreFailures, ProbeMayCreateTheFirstMasterKey) {
  TempAppData env;
  ASSERT_TRUE(save_probe_key("provider:runtime-diagnostics:1", "probe").ok());
  EXPECT_EQ(get_provider_key(kApp, "provider:runtime-diagnostics:1").value(), "probe");
}

// A tmpfs at a folder for one test (root with mount rights only).
class TmpfsMount {
 public:
  TmpfsMount(const fs::path& at, const std::string& options) : at_(at) {
    fs::create_directories(at);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~TmpfsMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  bool make_read_only() {
    return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "mode=0700") == 0;
  }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// Runs a save as another user (root only): the app-data folder is handed to
// that user first. Returns the save's failure text, or "" on success.
std::string save_as_nobody(const TempAppData& env, const std::string& ref, const std::string& key) {
  const uid_t nobody = 65534;
  for (const auto& entry : fs::recursive_directory_iterator(env.root())) {
    if (::lchown(entry.path().c_str(), nobody, nobody) != 0) return "lchown failed";
  }
  if (::chown(env.root().c_str(), nobody, nobody) != 0) return "chown failed";
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "pipe failed";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    std::string text = "setuid failed";
    if (::setgid(nobody) == 0 && ::setuid(nobody) == 0) {
      auto saved = save_provider_key(kApp, ref, key);
      text = saved.ok() ? "" : saved.error();
    }
    (void)!::write(pipeFds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return text;
}

TEST(KeyStoreFailures, FailedSaveNamesItsRealCauseAndKeepsTheSavedKey) {
  struct Case {
    const char* what;
    // Prepares the failure after "sk-1" was saved; false when it cannot here.
    std::function<bool(TempAppData&, std::unique_ptr<TmpfsMount>&)> arrange;
    const char* lead;
    bool asNobody = false;
  };
  const fs::path secrets = "provider-secrets";
  const Case cases[] = {
      {"permission denied",
       [&](TempAppData& env, auto&) { return ::chmod((env.appData() / secrets).c_str(), 0500) == 0; },
       "写入本地密钥文件失败：没有权限（Permission denied (os error 13)）", /*asNobody=*/true},
      {"read-only file system",
       [](TempAppData&, std::unique_ptr<TmpfsMount>& mount) { return mount && mount->make_read_only(); },
       "写入本地密钥文件失败：所在的文件系统是只读的（Read-only file system (os error 30)）"},
      {"disk full",
       [](TempAppData& env, std::unique_ptr<TmpfsMount>& mount) {
         if (!mount) return false;
         // Fill the last free page of the small file system.
         std::ofstream filler(env.appData() / "filler", std::ios::binary);
         filler << std::string(64 * 1024, 'f');
         return true;
       },
       "写入本地密钥文件失败：磁盘空间不足（No space left on device (os error 28)）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempAppData env;
    std::unique_ptr<TmpfsMount> mount;
    if (std::string(c.what) != "permission denied") {
      mount = std::make_unique<TmpfsMount>(env.appData(), "size=12k,mode=0700");
      if (!mount->mounted()) mount.reset();
    }
    ASSERT_TRUE(save_provider_key(kApp, "provider:a", "sk-1").ok());
    if (!c.arrange(env, mount)) {
      std::cout << "[ SKIPPED  ] " << c.what << ": cannot be arranged here\n";
      continue;
    }
    std::string error;
    if (c.asNobody && is_root()) {
      error = save_as_nobody(env, "provider:a", "sk-2");
    } else {
      auto saved = save_provider_key(kApp, "provider:a", "sk-2");
      ASSERT_FALSE(saved.ok());
      error = saved.error();
    }
    EXPECT_TRUE(starts_with(error, c.lead)) << error;
    EXPECT_EQ(error.find("security"), std::string::npos) << error;
    EXPECT_EQ(error.find("sk-2"), std::string::npos);
    EXPECT_EQ(get_provider_key(kApp, "provider:a").value(), "sk-1");
  }
}

std::string repeat(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(KeyStoreFailures, ReferencesThatAreNotUnicodeOrTooLongAreRefusedByEveryKeyCommand) {
  TempAppData env;
  const std::string lead = "provider:";
  const std::pair<std::string, const char*> refused[] = {
      {lead + "\xED\xA0\x80", kKeyRefNotUnicode},  // a lone high surrogate as the arguments keep it
      {lead + "\xED\xBF\xBF", kKeyRefNotUnicode},  // a lone low surrogate
      {lead + "\xFF", kKeyRefNotUnicode},
      {lead + "\xC0\xBA", kKeyRefNotUnicode},  // an overlong ":"
      {lead + "\xE9\x80", kKeyRefNotUnicode},  // cut short
      {lead + repeat("a", kMaxKeyRefChars - lead.size() + 1), kKeyRefTooLong},
      {lead + repeat("通", kMaxKeyRefChars - lead.size() + 1), kKeyRefTooLong},
      {std::string(1 << 20, 'k'), kKeyRefTooLong},
  };
  for (const auto& [ref, text] : refused) {
    SCOPED_TRACE(ref.substr(0, 40));
    EXPECT_EQ(save_provider_key(kApp, ref, "sk-1").error(), text);
    EXPECT_EQ(get_provider_key(kApp, ref).error(), text);
    EXPECT_EQ(has_provider_key(kApp, ref).error(), text);
    EXPECT_EQ(clear_provider_key(kApp, ref).error(), text);
    EXPECT_EQ(provider_request(kApp, ref, "http://127.0.0.1:9/", "GET", std::nullopt).error(), text);
  }
  EXPECT_FALSE(fs::exists(env.appData() / "provider-secrets"));

  // Up to the limit any valid text is a reference of its own, even where its
  // base64 name would not fit a file name.
  const std::string accepted[] = {
      lead + repeat("a", kMaxKeyRefChars - lead.size()),
      lead + repeat("通", kMaxKeyRefChars - lead.size()),
      lead + repeat("🔑", kMaxKeyRefChars - lead.size()),
      lead + repeat("🔑", kMaxKeyRefChars - lead.size() - 1) + "x",
      lead + "\xEF\xBF\xBD",  // U+FFFD itself
  };
  for (size_t i = 0; i < std::size(accepted); ++i) {
    ASSERT_TRUE(save_provider_key(kApp, accepted[i], "sk-" + std::to_string(i)).ok()) << i;
  }
  for (size_t i = 0; i < std::size(accepted); ++i) {
    EXPECT_EQ(get_provider_key(kApp, accepted[i]).value(), "sk-" + std::to_string(i)) << i;
    EXPECT_LE(key_file_name(accepted[i]).size(), 255u);
  }
  EXPECT_TRUE(clear_provider_key(kApp, accepted[2]).value());
  EXPECT_FALSE(has_provider_key(kApp, accepted[2]).value());
  EXPECT_EQ(get_provider_key(kApp, accepted[3]).value(), "sk-3");
}

// What stands aside the key file's path: the one entry named
// "<key file>.<hex>.moved-aside", or an empty path.
fs::path moved_aside(const fs::path& file) {
  fs::path found;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(file.filename().string() + ".", 0) == 0 && name.size() > 12 &&
        name.compare(name.size() - 12, 12, ".moved-aside") == 0) {
      if (!found.empty()) return {};
      found = entry.path();
    }
  }
  return found;
}

// The advice of an unreadable key ("save it again to replace it") must work
// whatever stands at the file's path, and nothing the application did not
// write is deleted on the way.
TEST(KeyStoreFailures, WhatIsNotAKeyFileAtItsPathIsMovedAsideBySaveAndClear) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& file, const fs::path& outside)> place;
  };
  const Case cases[] = {
      {"folder with a file", [](auto& f, auto&) { fs::create_directory(f); write_file(f / "notes.txt", "mine"); }},
      {"empty folder", [](auto& f, auto&) { fs::create_directory(f); }},
      {"link to a seller's file", [](auto& f, auto& o) { write_file(o, "mine"); fs::create_symlink(o, f); }},
  };
  for (bool viaClear : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (viaClear ? " (clear)" : " (save)"));
      TempAppData env;
      ASSERT_TRUE(save_provider_key(kApp, "provider:a", "sk-old").ok());
      const fs::path file = file_of(env, "provider:a");
      const fs::path outside = env.root() / "seller.txt";
      fs::remove(file);
      c.place(file, outside);
      ASSERT_FALSE(has_provider_key(kApp, "provider:a").ok());

      if (viaClear) {
        EXPECT_TRUE(clear_provider_key(kApp, "provider:a").value());
        EXPECT_FALSE(has_provider_key(kApp, "provider:a").value());
      } else {
        auto saved = save_provider_key(kApp, "provider:a", "sk-new");
        ASSERT_TRUE(saved.ok()) << saved.error();
        EXPECT_EQ(get_provider_key(kApp, "provider:a").value(), "sk-new");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
      }
      const fs::path aside = moved_aside(file);
      ASSERT_FALSE(aside.empty());
      const auto kind = fs::symlink_status(aside).type();
      if (std::string(c.what) == "link to a seller's file") {
        EXPECT_EQ(kind, fs::file_type::symlink);
        EXPECT_EQ(slurp(outside), "mine");
      } else {
        EXPECT_EQ(kind, fs::file_type::directory);
        if (std::string(c.what) == "folder with a file") EXPECT_EQ(slurp(aside / "notes.txt"), "mine");
      }
    }
  }
}

unsigned mode_bits(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Folders and a master key left open by earlier versions lose what they
// should not have; a mode the user narrowed further is kept.
TEST(KeyStoreFailures, KeyStoreModesAreTightenedByTakingBitsAwayOnly) {
  struct Case {
    const char* what;
    unsigned keystore, master, secrets;     // as found
    unsigned keystoreAfter, masterAfter, secretsAfter;
  };
  const Case cases[] = {
      {"left open", 0755, 0644, 0755, 0700, 0600, 0700},
      {"group only", 0750, 0640, 0770, 0700, 0600, 0700},
      {"narrowed by the user", 0500, 0400, 0500, 0500, 0400, 0500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempAppData env;
    ASSERT_TRUE(save_provider_key(kApp, "provider:a", kKey).ok());
    const fs::path master = master_of(env);
    ASSERT_EQ(::chmod(master.c_str(), c.master), 0);
    ASSERT_EQ(::chmod(master.parent_path().c_str(), c.keystore), 0);
    ASSERT_EQ(::chmod((env.appData() / "provider-secrets").c_str(), c.secrets), 0);

    // A read is enough: the start-up asks for every provider's key.
    auto has = has_provider_key(kApp, "provider:a");
    ASSERT_TRUE(has.ok()) << has.error();
    EXPECT_TRUE(has.value());
    EXPECT_EQ(mode_bits(master.parent_path()), c.keystoreAfter);
    EXPECT_EQ(mode_bits(master), c.masterAfter);
    EXPECT_EQ(mode_bits(env.appData() / "provider-secrets"), c.secretsAfter);
    ::chmod(master.parent_path().c_str(), 0700);
    ::chmod((env.appData() / "provider-secrets").c_str(), 0700);
  }
}

}  // namespace
}  // namespace qavo::providers

#include "providers/key_store.hpp"
#include "lib/utf8.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "files/folders.hpp"
#include "platform/system/secret_store.hpp"
#include "providers/commands.hpp"
#include "providers/key_files.hpp"

namespace qavo::providers {
namespace {

namespace fs = std::filesystem;
using system::SecretEntry;
using system::SecretError;
using system::SecretFailure;
using namespace key_files;

constexpr const char* kSecretsFolder = "provider-secrets";
// Kept apart from the key files so that a copy of that folder alone is useless.
constexpr const char* kMasterFolder = "keystore";
constexpr const char* kMasterFile = "master.key";
// The first byte of a key file. A file written because the keyring did not
// take the key is newer than any keyring entry for its reference and is read
// first, until a save the keyring confirms removes it.
constexpr unsigned char kFileVersion = 1;
constexpr unsigned char kPreferredFileVersion = 2;
constexpr const char* kDecryptFailed = "本地密钥文件解密失败：";
constexpr size_t kMaxFileName = 255;
// Key operations run on workers: one at a time, as a save reads its key back
// and a clear must not interleave with it.
std::recursive_mutex g_keyStoreMutex;

Result<fs::path> master_key_path() {
  auto appData = files::resolve_app_data_dir();
  if (!appData) return Error{appData.error()};
  return fs::path(appData.value()) / kMasterFolder / kMasterFile;
}

struct MasterKey {
  std::string key;        // the 32 bytes when usable
  std::string failure;    // the app-data folder could not be resolved
  std::error_code error;  // the read failed (no_such_file_or_directory: there is none)
  bool damaged = false;   // present, but not a key (wrong length)
  bool usable() const { return failure.empty() && !error && !damaged; }
  bool lost() const { return failure.empty() && (damaged || error == std::errc::no_such_file_or_directory); }
  void wipe() { sodium_memzero(key.data(), key.size()); }
};

MasterKey load_master_key() {
  MasterKey m;
  auto path = master_key_path();
  if (!path) {
    m.failure = path.error();
    return m;
  }
  files::take_away_mode_bits(path.value().parent_path().string(), 0700, true);
  files::take_away_mode_bits(path.value().string(), 0600, false);
  m.error = read_whole_file(path.value().string(), m.key);
  if (!m.error && m.key.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES) {
    m.wipe();
    m.key.clear();
    m.damaged = true;
  }
  return m;
}

// The technical text of an unusable master key, as the read chain names it.
std::string master_failure(const MasterKey& m) {
  if (!m.failure.empty()) return m.failure;
  if (m.damaged) return "主密钥文件长度不对";
  return files::os_error_text(m.error);
}

// Why a seller's keys cannot be decrypted when the master key is unusable.
std::string master_cause(const MasterKey& m) {
  if (!m.failure.empty()) return "找不到应用数据目录（" + m.failure + "）";
  if (m.damaged) return "本机主密钥文件（keystore/master.key）已损坏，本地密钥文件无法解密";
  if (m.error == std::errc::no_such_file_or_directory) {
    return "本机主密钥文件（keystore/master.key）不见了，本地密钥文件无法解密";
  }
  return "无法读取本机主密钥文件：" + os_cause(m.error);
}

enum class MasterKeyUse {
  ReplaceLost,  // a seller's save: a lost or damaged master key gives way to a new one
  KeepLost,     // an automatic save: never while key files written under it remain
};

// Key files in the secrets folder other than `ownName` (temporary files start with ".").
bool other_key_files_exist(const fs::path& dir, const std::string& ownName) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.' || name == ownName) continue;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0) return true;
  }
  return false;
}

// The master key, created when there is none. A damaged one is moved aside,
// never deleted: files written under it stay as they are and read as unreadable.
Result<std::string> load_or_create_master_key(MasterKeyUse use, const fs::path& secretsDir,
                                               const std::string& ownName) {
  auto existing = load_master_key();
  if (existing.usable()) return std::move(existing.key);
  if (!existing.lost()) return fail(master_cause(existing));
  if (use == MasterKeyUse::KeepLost && other_key_files_exist(secretsDir, ownName)) {
    return fail("本机主密钥文件不见了或已损坏，而用它写入的本地密钥文件还在；只有保存 Provider 的 Key 时才会换用新的主密钥");
  }
  auto path = master_key_path();
  if (!path) return fail("找不到应用数据目录：" + path.error());
  if (existing.damaged) {
    fs::path aside = path.value();
    aside += "." + random_hex(4) + ".damaged";
    if (::rename(path.value().c_str(), aside.c_str()) != 0) {
      return fail("移开已损坏的本机主密钥失败：" + os_cause(errno_code()));
    }
  }
  if (auto ec = make_private_dir(path.value().parent_path())) return fail("创建本机主密钥目录失败：" + os_cause(ec));
  std::string key(crypto_aead_xchacha20poly1305_ietf_KEYBYTES, '\0');
  randombytes_buf(key.data(), key.size());
  auto ec = write_private_file(path.value(), key, true);
  sodium_memzero(key.data(), key.size());
  // A concurrent creator's key wins.
  if (ec && ec != std::errc::file_exists) return fail("创建本机主密钥失败：" + os_cause(ec));
  auto created = load_master_key();
  if (!created.usable()) return fail(master_cause(created));
  return std::move(created.key);
}

// The version byte is bound too: a file cannot be moved behind the keyring.
std::string associated_data(const std::string& keyRef, unsigned char version) {
  std::string ad = std::string("qavo-provider-key\0", 18) + keyRef;
  if (version != kFileVersion) ad += std::string{'\0', static_cast<char>(version)};
  return ad;
}

// The secrets folder, created (0700) when missing.
Result<fs::path> secrets_dir(std::error_code& ec) {
  auto appData = files::resolve_app_data_dir();
  if (!appData) return Error{appData.error()};
  fs::path dir = fs::path(appData.value()) / kSecretsFolder;
  ec = make_private_dir(dir);
  if (ec) return fail(files::os_error_text(ec));
  return dir;
}

bool keyring_listed(const std::string& keyRef) {
  std::error_code ec;
  auto dir = secrets_dir(ec);
  return dir && keyring_list_holds(dir.value(), keyRef);
}

void note_keyring_entry(const std::string& keyRef, bool present) {
  std::error_code ec;
  if (auto dir = secrets_dir(ec)) note_in_keyring_list(dir.value(), keyRef, present);
}

Result<bool> write_key_file(const std::string& keyRef, const std::string& key, bool preferred, MasterKeyUse use) {
  if (!ensure_sodium()) return fail("libsodium 初始化失败");
  std::error_code dirError;
  auto dir = secrets_dir(dirError);
  if (!dir) {
    if (dirError) return fail("创建本地密钥目录失败：" + os_cause(dirError));
    return fail("找不到应用数据目录：" + dir.error());
  }
  const std::string name = key_file_name(keyRef);
  auto master = load_or_create_master_key(use, dir.value(), name);
  if (!master) return Error{master.error()};
  std::string blob(1 + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + key.size() +
                       crypto_aead_xchacha20poly1305_ietf_ABYTES,
                   '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  const unsigned char version = preferred ? kPreferredFileVersion : kFileVersion;
  out[0] = version;
  unsigned char* nonce = out + 1;
  randombytes_buf(nonce, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
  const std::string ad = associated_data(keyRef, version);
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      nonce + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, &written,
      reinterpret_cast<const unsigned char*>(key.data()), key.size(),
      reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nullptr, nonce,
      reinterpret_cast<const unsigned char*>(master.value().data()));
  sodium_memzero(master.value().data(), master.value().size());
  struct stat st {};
  if (::lstat((dir.value() / name).c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (auto ec = move_aside(dir.value() / name)) return fail("移开本地密钥文件位置上的其他内容失败：" + os_cause(ec));
  }
  if (auto ec = write_private_file(dir.value() / name, blob, false)) {
    return fail("写入本地密钥文件失败：" + os_cause(ec));
  }
  return true;
}

struct LocalRead {
  KeyState state = KeyState::Absent;
  std::string key;
  bool preferred = false;
  std::string failure;  // the chain's text after "local_secure_store:"
  std::string cause;    // Unreadable: what a seller reads
};

LocalRead local_unreadable(std::string failure, std::string cause) {
  LocalRead r;
  r.state = KeyState::Unreadable;
  r.failure = std::move(failure);
  r.cause = std::move(cause);
  return r;
}

LocalRead read_local_key(const std::string& keyRef) {
  LocalRead r;
  auto path = local_secure_store_path(keyRef);
  if (!path) {
    r.failure = path.error();  // no folder to hold a file
    return r;
  }
  std::string b;
  if (auto ec = read_whole_file(path.value(), b)) {
    if (ec == std::errc::no_such_file_or_directory) {
      r.failure = files::os_error_text(ec);
      return r;
    }
    return local_unreadable(files::os_error_text(ec), "无法读取本地密钥文件：" + os_cause(ec));
  }
  if (!ensure_sodium()) return local_unreadable(std::string(kDecryptFailed) + "libsodium 初始化失败", "libsodium 初始化失败");
  auto master = load_master_key();
  if (!master.usable()) {
    return local_unreadable(std::string(kDecryptFailed) + "主密钥不可用（" + master_failure(master) + "）",
                            master_cause(master));
  }
  const std::string damaged = "本地密钥文件已损坏、被改动，或不是用本机现在的主密钥写入的";
  constexpr size_t header = 1 + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
  const auto version = b.empty() ? 0 : static_cast<unsigned char>(b[0]);
  if (b.size() < header + crypto_aead_xchacha20poly1305_ietf_ABYTES ||
      (version != kFileVersion && version != kPreferredFileVersion)) {
    master.wipe();
    return local_unreadable(std::string(kDecryptFailed) + "文件格式不对", damaged);
  }
  const auto* in = reinterpret_cast<const unsigned char*>(b.data());
  std::string key(b.size() - header - crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
  unsigned long long length = 0;
  const std::string ad = associated_data(keyRef, version);
  int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
      reinterpret_cast<unsigned char*>(key.data()), &length, nullptr, in + header, b.size() - header,
      reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), in + 1,
      reinterpret_cast<const unsigned char*>(master.key.data()));
  master.wipe();
  if (rc != 0) return local_unreadable(std::string(kDecryptFailed) + "文件已损坏，或不是用本机主密钥写入的", damaged);
  key.resize(length);
  if (size_t bad = first_invalid_utf8(key); bad != std::string::npos) {
    sodium_memzero(key.data(), key.size());
    return local_unreadable("invalid utf-8 sequence from index " + std::to_string(bad), damaged);
  }
  r.state = KeyState::Found;
  r.key = std::move(key);
  r.preferred = version == kPreferredFileVersion;
  return r;
}

// A keyring failure that says nothing about whether an entry exists.
bool keyring_says_absent(const SecretError& e) { return e.kind == SecretFailure::NoEntry || e.noService; }

std::string keyring_cause(const SecretError& e) {
  if (e.noService) return "这个 Key 保存在系统钥匙串里，而系统钥匙串现在连接不上";
  switch (e.kind) {
    case SecretFailure::NotUtf8:
      return "系统钥匙串里保存的 Key 不是有效的 UTF-8 文本";
    case SecretFailure::Unreachable:
      return "系统钥匙串已锁定或没有响应";
    default:
      return "系统钥匙串读取失败";
  }
}

std::string join_failures(const std::vector<std::string>& failures) {
  std::string joined;
  for (size_t i = 0; i < failures.size(); ++i) {
    if (i) joined += " | ";
    joined += failures[i];
  }
  return joined;
}

KeyLookup unreadable(const std::string& cause, const std::vector<std::string>& failures) {
  return KeyLookup{KeyState::Unreadable, {},
                   std::string(kKeyUnreadable) + cause + "。重新保存这个 Provider 的 Key 即可替换。 | " +
                       join_failures(failures)};
}

std::string entry_label(const std::string& keyRef) { return std::string(kKeyringService) + " " + keyRef; }

Result<bool> save_key(const std::string& keyRef, const std::string& apiKey, MasterKeyUse use) {
  if (auto refused = check_key_ref(keyRef); !refused) return refused;
  std::lock_guard lock(g_keyStoreMutex);
  std::string keyringFailure;
  auto stored = system::secret_store(SecretEntry{kKeyringService, keyRef}, entry_label(keyRef), apiKey);
  if (stored.ok) {
    // Confirmed in the entry itself: a key file that is read first must not
    // answer for it.
    auto entry = system::secret_lookup(SecretEntry{kKeyringService, keyRef});
    if (entry.ok && entry.value == apiKey) {
      // An older local copy would come back if the keyring became unreachable,
      // or shadow this key if it was written as the newer one; a damaged one
      // is replaced by this save.
      if (auto path = local_secure_store_path(keyRef)) clear_key_path(path.value());
      note_keyring_entry(keyRef, true);
      auto back = lookup_provider_key(keyRef);
      if (back.state == KeyState::Found && back.key == apiKey) return true;
      keyringFailure = back.state == KeyState::Found ? "读回的 Key 与保存的不同" : back.text;
    } else {
      keyringFailure = entry.ok ? "读回的 Key 与保存的不同" : entry.error.text();
    }
  } else {
    keyringFailure = stored.error.text();
  }
  // The file now holds the newest key: it is read before any keyring entry.
  auto written = write_key_file(keyRef, apiKey, /*preferred=*/true, use);
  if (!written) return fail(written.error() + "。 | keyring:" + keyringFailure);
  auto back = lookup_provider_key(keyRef);
  if (back.state != KeyState::Found || back.key != apiKey) {
    return fail("本地密钥文件写入后读取验证失败：" +
                (back.state == KeyState::Found ? std::string("读回的 Key 与保存的不同") : back.text));
  }
  return true;
}

}  // namespace

std::string base64url_nopad(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    uint32_t v = p[i] << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
  }
  return out;
}

std::string key_file_name(const std::string& keyRef) {
  std::string name = base64url_nopad(keyRef) + ".bin";
  if (name.size() <= kMaxFileName) return name;
  // Two dots: no base64 name looks like this.
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(keyRef.data()), keyRef.size());
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : digest) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex + ".sha256.bin";
}

Result<std::string> local_secure_store_path(const std::string& keyRef) {
  std::error_code ec;
  auto dir = secrets_dir(ec);
  if (!dir) return Error{dir.error()};
  return (dir.value() / key_file_name(keyRef)).string();
}

Result<bool> write_local_key_file(const std::string& keyRef, const std::string& key, bool preferred) {
  std::lock_guard lock(g_keyStoreMutex);
  return write_key_file(keyRef, key, preferred, MasterKeyUse::ReplaceLost);
}

Result<std::string> read_local_key_file(const std::string& keyRef) {
  std::lock_guard lock(g_keyStoreMutex);
  auto local = read_local_key(keyRef);
  if (local.state != KeyState::Found) return fail(local.failure);
  return std::move(local.key);
}

Result<bool> check_key_ref(const std::string& keyRef) {
  for (size_t i = 0; i < keyRef.size(); ++i) {
    const auto c = static_cast<unsigned char>(keyRef[i]);
    const bool c1 = c == 0xC2 && i + 1 < keyRef.size() && static_cast<unsigned char>(keyRef[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(keyRef[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c1) return fail(kBadKeyRef);
  }
  if (first_invalid_utf8(keyRef) != std::string::npos) return fail(kKeyRefNotUnicode);
  size_t chars = 0;
  for (unsigned char c : keyRef) chars += (c & 0xC0) != 0x80;
  if (chars > kMaxKeyRefChars) return fail(kKeyRefTooLong);
  return true;
}

bool keyring_entry_available(const std::string& /*keyRef*/) { return system::secret_open().ok; }

KeyLookup lookup_provider_key(const std::string& keyRef) {
  if (auto refused = check_key_ref(keyRef); !refused) return KeyLookup{KeyState::Refused, {}, refused.error()};
  std::lock_guard lock(g_keyStoreMutex);
  // A file written while the keyring did not take the key holds the newest
  // one; a file that cannot be read may be that one.
  auto local = read_local_key(keyRef);
  if (local.state == KeyState::Found && local.preferred) return KeyLookup{KeyState::Found, std::move(local.key), {}};
  if (local.state == KeyState::Unreadable) return unreadable(local.cause, {"local_secure_store:" + local.failure});
  std::vector<std::string> failures;
  // Both services live in the same store: open it once.
  auto opened = system::secret_open();
  // A desktop without a keyring holds no entry, unless this store put one
  // there: then the keyring is away, not empty.
  const bool listed = keyring_listed(keyRef);
  auto absent = [&](const SecretError& e) { return keyring_says_absent(e) && !(e.noService && listed); };
  const struct {
    const char* service;
    const char* initPrefix;
    const char* readPrefix;
  } steps[] = {{kKeyringService, "keyring_init:", "keyring:"},
               {kLegacyKeyringService, "legacy_keyring_init:", "legacy_keyring:"}};
  for (const auto& step : steps) {
    if (!opened.ok) {
      failures.push_back(step.initPrefix + opened.error.text());
      if (!absent(opened.error)) return unreadable(keyring_cause(opened.error), failures);
      continue;
    }
    auto found = system::secret_lookup(SecretEntry{step.service, keyRef});
    if (found.ok) {
      note_keyring_entry(keyRef, true);  // also entries saved before the list was kept
      return KeyLookup{KeyState::Found, std::move(found.value), {}};
    }
    failures.push_back(step.readPrefix + found.error.text());
    if (!absent(found.error)) return unreadable(keyring_cause(found.error), failures);
  }
  // The keyring answered for both services: it holds no entry.
  if (opened.ok && listed) note_keyring_entry(keyRef, false);
  if (local.state == KeyState::Found) return KeyLookup{KeyState::Found, std::move(local.key), {}};
  failures.push_back("local_secure_store:" + local.failure);
  failures.push_back(std::string("security_cli:") + kSecurityCliUnsupported);
  return KeyLookup{KeyState::Absent, {}, join_failures(failures)};
}

Result<std::string> read_provider_key(const std::string& keyRef) {
  auto found = lookup_provider_key(keyRef);
  if (found.state != KeyState::Found) return fail(found.text);
  return std::move(found.key);
}

Result<bool> save_probe_key(const std::string& keyRef, const std::string& key) {
  return save_key(keyRef, key, MasterKeyUse::KeepLost);
}

Result<bool> save_provider_key(const AppHandle& /*app*/, const std::string& keyRef, const std::string& apiKey) {
  return save_key(keyRef, apiKey, MasterKeyUse::ReplaceLost);
}

Result<std::string> get_provider_key(const AppHandle& /*app*/, const std::string& keyRef) {
  return read_provider_key(keyRef);
}

Result<bool> has_provider_key(const AppHandle& /*app*/, const std::string& keyRef) {
  auto found = lookup_provider_key(keyRef);
  if (found.state == KeyState::Found) return true;
  if (found.state == KeyState::Absent) return false;
  return fail(found.text);
}

Result<bool> clear_provider_key(const AppHandle& /*app*/, const std::string& keyRef) {
  if (auto refused = check_key_ref(keyRef); !refused) return refused;
  std::lock_guard lock(g_keyStoreMutex);
  bool cleared = false;
  // An entry stays listed while the keyring could not say it is gone: it
  // comes back when the keyring answers again.
  bool keyringEmpty = true;
  for (const char* service : {kKeyringService, kLegacyKeyringService}) {
    auto deleted = system::secret_delete(SecretEntry{service, keyRef});
    if (deleted.ok) cleared = true;
    else if (deleted.error.kind != SecretFailure::NoEntry) keyringEmpty = false;
  }
  if (keyringEmpty) note_keyring_entry(keyRef, false);
  if (auto path = local_secure_store_path(keyRef)) {
    if (!clear_key_path(path.value())) cleared = true;
  }
  return cleared;
}

}  // namespace qavo::providers

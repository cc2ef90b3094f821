#include "providers/key_store.hpp"
#include "lib/utf8.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "files/folders.hpp"
#include "platform/system/secret_store.hpp"
#include "providers/commands.hpp"

namespace qavo::providers {
namespace {

namespace fs = std::filesystem;
using system::SecretEntry;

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

std::error_code errno_code(int e = errno) { return {e, std::generic_category()}; }

bool ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Creates dir (and parents) with mode 0700 for the folders we make.
std::error_code make_private_dir(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  fs::create_directories(dir.parent_path(), ec);
  if (ec) return ec;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno_code();
  if (!fs::is_directory(dir, ec)) return ec ? ec : std::make_error_code(std::errc::not_a_directory);
  return {};
}

Result<std::string> read_whole_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(files::os_error_text(errno_code()));
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto ec = errno_code();
      ::close(fd);
      return fail(files::os_error_text(ec));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string random_hex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Writes a new 0600 file next to `target` and moves it into place (or links
// it, when `exclusive`, so an existing target wins). Returns EEXIST when an
// exclusive target already existed.
std::error_code write_private_file(const fs::path& target, const std::string& content, bool exclusive) {
  fs::path temp = target.parent_path() / ("." + target.filename().string() + "." + random_hex(8) + ".tmp");
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno_code();
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto ec = errno_code();
      ::close(fd);
      ::unlink(temp.c_str());
      return ec;
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    auto ec = errno_code();
    ::unlink(temp.c_str());
    return ec;
  }
  int rc = exclusive ? ::link(temp.c_str(), target.c_str()) : ::rename(temp.c_str(), target.c_str());
  std::error_code ec = rc == 0 ? std::error_code{} : errno_code();
  if (exclusive || rc != 0) ::unlink(temp.c_str());
  return ec;
}

Result<fs::path> master_key_path() {
  auto appData = files::resolve_app_data_dir();
  if (!appData) return Error{appData.error()};
  return fs::path(appData.value()) / kMasterFolder / kMasterFile;
}

Result<std::string> load_master_key() {
  auto path = master_key_path();
  if (!path) return Error{path.error()};
  auto content = read_whole_file(path.value().string());
  if (!content) return content;
  if (content.value().size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES) return fail("主密钥文件长度不对");
  return content;
}

// Created once, exclusively; a concurrent creator's key wins.
Result<std::string> load_or_create_master_key() {
  auto existing = load_master_key();
  if (existing) return existing;
  auto path = master_key_path();
  if (!path) return Error{path.error()};
  if (auto ec = make_private_dir(path.value().parent_path())) return fail(files::os_error_text(ec));
  std::string key(crypto_aead_xchacha20poly1305_ietf_KEYBYTES, '\0');
  randombytes_buf(key.data(), key.size());
  auto ec = write_private_file(path.value(), key, true);
  sodium_memzero(key.data(), key.size());
  if (ec && ec != std::errc::file_exists) return fail(files::os_error_text(ec));
  return load_master_key();
}

// The version byte is bound too: a file cannot be moved behind the keyring.
std::string associated_data(const std::string& keyRef, unsigned char version) {
  std::string ad = std::string("qavo-provider-key\0", 18) + keyRef;
  if (version != kFileVersion) ad += std::string{'\0', static_cast<char>(version)};
  return ad;
}

struct LocalKey {
  std::string key;
  bool preferred = false;
};

Result<LocalKey> read_local_key(const std::string& keyRef);


std::string entry_label(const std::string& keyRef) { return std::string(kKeyringService) + " " + keyRef; }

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

std::string key_file_name(const std::string& keyRef) { return base64url_nopad(keyRef) + ".bin"; }

Result<std::string> local_secure_store_path(const std::string& keyRef) {
  auto appData = files::resolve_app_data_dir();
  if (!appData) return Error{appData.error()};
  fs::path dir = fs::path(appData.value()) / kSecretsFolder;
  if (auto ec = make_private_dir(dir)) return fail(files::os_error_text(ec));
  return (dir / key_file_name(keyRef)).string();
}

Result<bool> write_local_key_file(const std::string& keyRef, const std::string& key, bool preferred) {
  if (!ensure_sodium()) return fail("libsodium 初始化失败");
  auto master = load_or_create_master_key();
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
  auto path = local_secure_store_path(keyRef);
  if (!path) return Error{path.error()};
  if (auto ec = write_private_file(path.value(), blob, false)) return fail(files::os_error_text(ec));
  return true;
}

Result<std::string> read_local_key_file(const std::string& keyRef) {
  auto local = read_local_key(keyRef);
  if (!local) return Error{local.error()};
  return std::move(local.value().key);
}

namespace {

Result<LocalKey> read_local_key(const std::string& keyRef) {
  auto path = local_secure_store_path(keyRef);
  if (!path) return Error{path.error()};
  auto blob = read_whole_file(path.value());
  if (!blob) return Error{blob.error()};
  if (!ensure_sodium()) return fail(std::string(kDecryptFailed) + "libsodium 初始化失败");
  auto master = load_master_key();
  if (!master) return fail(std::string(kDecryptFailed) + "主密钥不可用（" + master.error() + "）");
  const std::string& b = blob.value();
  constexpr size_t header = 1 + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
  const auto version = b.empty() ? 0 : static_cast<unsigned char>(b[0]);
  if (b.size() < header + crypto_aead_xchacha20poly1305_ietf_ABYTES ||
      (version != kFileVersion && version != kPreferredFileVersion)) {
    sodium_memzero(master.value().data(), master.value().size());
    return fail(std::string(kDecryptFailed) + "文件格式不对");
  }
  const auto* in = reinterpret_cast<const unsigned char*>(b.data());
  std::string key(b.size() - header - crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
  unsigned long long length = 0;
  const std::string ad = associated_data(keyRef, version);
  int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
      reinterpret_cast<unsigned char*>(key.data()), &length, nullptr, in + header, b.size() - header,
      reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), in + 1,
      reinterpret_cast<const unsigned char*>(master.value().data()));
  sodium_memzero(master.value().data(), master.value().size());
  if (rc != 0) return fail(std::string(kDecryptFailed) + "文件已损坏，或不是用本机主密钥写入的");
  key.resize(length);
  if (size_t bad = first_invalid_utf8(key); bad != std::string::npos) {
    sodium_memzero(key.data(), key.size());
    return fail("invalid utf-8 sequence from index " + std::to_string(bad));
  }
  return LocalKey{std::move(key), version == kPreferredFileVersion};
}

}  // namespace

Result<bool> check_key_ref(const std::string& keyRef) {
  for (size_t i = 0; i < keyRef.size(); ++i) {
    const auto c = static_cast<unsigned char>(keyRef[i]);
    const bool c1 = c == 0xC2 && i + 1 < keyRef.size() && static_cast<unsigned char>(keyRef[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(keyRef[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c1) return fail(kBadKeyRef);
  }
  return true;
}

bool keyring_entry_available(const std::string& /*keyRef*/) { return system::secret_open().ok; }

Result<std::string> read_provider_key(const std::string& keyRef) {
  if (auto refused = check_key_ref(keyRef); !refused) return fail(refused.error());
  // A file written while the keyring did not take the key holds the newest one.
  auto local = read_local_key(keyRef);
  if (local && local.value().preferred) return std::move(local.value().key);
  std::vector<std::string> failures;
  // Both services live in the same store: open it once.
  auto opened = system::secret_open();
  const struct {
    const char* service;
    const char* initPrefix;
    const char* readPrefix;
  } steps[] = {{kKeyringService, "keyring_init:", "keyring:"},
               {kLegacyKeyringService, "legacy_keyring_init:", "legacy_keyring:"}};
  for (const auto& step : steps) {
    if (!opened.ok) {
      failures.push_back(step.initPrefix + opened.error.text());
      continue;
    }
    auto found = system::secret_lookup(SecretEntry{step.service, keyRef});
    if (found.ok) return std::move(found.value);
    failures.push_back(step.readPrefix + found.error.text());
  }
  if (local) return std::move(local.value().key);
  failures.push_back("local_secure_store:" + local.error());
  failures.push_back(std::string("security_cli:") + kSecurityCliUnsupported);
  std::string joined;
  for (size_t i = 0; i < failures.size(); ++i) {
    if (i) joined += " | ";
    joined += failures[i];
  }
  return fail(joined);
}

Result<bool> save_provider_key(const AppHandle& /*app*/, const std::string& keyRef, const std::string& apiKey) {
  if (auto refused = check_key_ref(keyRef); !refused) return refused;
  auto stored = system::secret_store(SecretEntry{kKeyringService, keyRef}, entry_label(keyRef), apiKey);
  if (stored.ok) {
    // Confirmed in the entry itself: a key file that is read first must not
    // answer for it.
    auto entry = system::secret_lookup(SecretEntry{kKeyringService, keyRef});
    if (entry.ok && entry.value == apiKey) {
      // An older local copy would come back if the keyring became unreachable,
      // or shadow this key if it was written as the newer one.
      if (auto path = local_secure_store_path(keyRef)) {
        std::error_code ec;
        fs::remove(path.value(), ec);
      }
      auto back = read_provider_key(keyRef);
      if (back && back.value() == apiKey) return true;
    }
  }
  // The file now holds the newest key: it is read before any keyring entry.
  if (!write_local_key_file(keyRef, apiKey, /*preferred=*/true)) return fail(kSecurityCliUnsupported);
  auto back = read_provider_key(keyRef);
  if (!back || back.value() != apiKey) return fail(kSecurityCliUnsupported);
  return true;
}

Result<std::string> get_provider_key(const AppHandle& /*app*/, const std::string& keyRef) {
  return read_provider_key(keyRef);
}

Result<bool> has_provider_key(const AppHandle& /*app*/, const std::string& keyRef) {
  if (auto refused = check_key_ref(keyRef); !refused) return refused;
  return read_provider_key(keyRef).ok();
}

Result<bool> clear_provider_key(const AppHandle& /*app*/, const std::string& keyRef) {
  if (auto refused = check_key_ref(keyRef); !refused) return refused;
  bool cleared = false;
  for (const char* service : {kKeyringService, kLegacyKeyringService}) {
    if (system::secret_delete(SecretEntry{service, keyRef}).ok) cleared = true;
  }
  if (auto path = local_secure_store_path(keyRef)) {
    std::error_code ec;
    bool exists = fs::exists(path.value(), ec);
    if (!ec && !exists) {
      cleared = true;
    } else if (!ec && fs::remove(path.value(), ec) && !ec) {
      cleared = true;
    }
  }
  return cleared;
}

}  // namespace qavo::providers

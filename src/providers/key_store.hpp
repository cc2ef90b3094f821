#pragma once
// The provider key store: the desktop Secret Service under the current and
// the older service name, then an encrypted local key file. Nothing is cached.
// Its operations run on workers, one at a time. The key folder also lists
// (without keys) the references whose keys went into the keyring.

#include <cstddef>
#include <string>

#include "lib/result.hpp"

namespace qavo::providers {

inline constexpr const char* kKeyringService = "QAVO Rizazizod Deroroz";
inline constexpr const char* kLegacyKeyringService = "QAVO verar";
inline constexpr const char* kSecurityCliUnsupported = "当前平台不支持 security 命令兜底。";
inline constexpr const char* kBadKeyRef = "密钥引用不合法：不能包含控制字符。";
inline constexpr const char* kKeyRefNotUnicode = "密钥引用不合法：不是有效的 Unicode 文本。";
inline constexpr const char* kKeyRefTooLong = "密钥引用不合法：不能超过 256 个字符。";
inline constexpr size_t kMaxKeyRefChars = 256;
// Leads the answer for a key that is stored but cannot be read.
inline constexpr const char* kKeyUnreadable = "已保存的 API Key 无法读取：";

// Every key operation refuses a reference with a control character (C0, DEL
// or C1: the keyring's C interface ends a name at its NUL, so "provider:a\0x"
// would name the entry of "provider:a"), one that is not valid UTF-8 (a lone
// surrogate would otherwise become U+FFFD and alias other references), and
// one longer than kMaxKeyRefChars characters.
Result<bool> check_key_ref(const std::string& keyRef);

// keyRef's UTF-8 bytes in URL-safe base64 without padding, plus ".bin"; a
// name that would not fit the file system's 255 bytes is the SHA-256 of the
// reference instead ("<hex>.sha256.bin", never a base64 name).
std::string key_file_name(const std::string& keyRef);
std::string base64url_nopad(const std::string& bytes);

// "<app data>/provider-secrets/<name>.bin"; creates the folder (0700).
Result<std::string> local_secure_store_path(const std::string& keyRef);

enum class KeyState {
  Found,
  Absent,      // no source holds a key for the reference
  Unreadable,  // a source holds one that cannot be read (text names the cause)
  Refused,     // the reference itself is refused (check_key_ref's text)
};

struct KeyLookup {
  KeyState state = KeyState::Absent;
  std::string key;   // Found only
  std::string text;  // the failure text otherwise; never holds a key
};

// The read chain. A source that holds something it cannot read ends the
// chain: the sources after it may hold an older key.
KeyLookup lookup_provider_key(const std::string& keyRef);
// The same as a result: the key, or the failure text (for an absent key
// every source's failure joined by " | ").
Result<std::string> read_provider_key(const std::string& keyRef);

// The save of `save_provider_key`, for the diagnostics probe: it never
// replaces a lost or damaged master key while key files written under it
// remain (only a seller's own save does).
Result<bool> save_probe_key(const std::string& keyRef, const std::string& key);

// Whether an entry of the current service can be opened for keyRef (the
// Secret Service answers). Nothing is stored.
bool keyring_entry_available(const std::string& keyRef);

// The local key file alone (XChaCha20-Poly1305 under the master key).
// `preferred`: the file holds a key newer than any keyring entry for keyRef
// and is read before the keyring.
Result<bool> write_local_key_file(const std::string& keyRef, const std::string& key, bool preferred = false);
Result<std::string> read_local_key_file(const std::string& keyRef);

}  // namespace qavo::providers

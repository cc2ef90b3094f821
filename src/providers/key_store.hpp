#pragma once
// The provider key store: the desktop Secret Service under the current and
// the older service name, then an encrypted local key file. Nothing is cached.

#include <string>

#include "lib/result.hpp"

namespace qavo::providers {

inline constexpr const char* kKeyringService = "QAVO Rizazizod Deroroz";
inline constexpr const char* kLegacyKeyringService = "QAVO verar";
inline constexpr const char* kSecurityCliUnsupported = "当前平台不支持 security 命令兜底。";
inline constexpr const char* kBadKeyRef = "密钥引用不合法：不能包含控制字符。";

// A key reference with a control character (C0, DEL or C1) is refused by
// every key operation: the keyring's C interface ends a name at its NUL, so
// "provider:a\0x" would name the entry of "provider:a".
Result<bool> check_key_ref(const std::string& keyRef);

// keyRef's UTF-8 bytes in URL-safe base64 without padding, plus ".bin".
std::string key_file_name(const std::string& keyRef);
std::string base64url_nopad(const std::string& bytes);

// "<app data>/provider-secrets/<name>.bin"; creates the folder (0700).
Result<std::string> local_secure_store_path(const std::string& keyRef);

// The read chain: the key, or every source's failure joined by " | ".
Result<std::string> read_provider_key(const std::string& keyRef);

// Whether an entry of the current service can be opened for keyRef (the
// Secret Service answers). Nothing is stored.
bool keyring_entry_available(const std::string& keyRef);

// The local key file alone (XChaCha20-Poly1305 under the master key).
// `preferred`: the file holds a key newer than any keyring entry for keyRef
// and is read before the keyring.
Result<bool> write_local_key_file(const std::string& keyRef, const std::string& key, bool preferred = false);
Result<std::string> read_local_key_file(const std::string& keyRef);

}  // namespace qavo::providers

#pragma once
// Client of the desktop Secret Service (libsecret). One entry per
// (service, account) pair in the default persistent collection. Every call is
// time-limited so that a locked keyring or a missing session bus cannot hang
// the window. Failure texts are the store's own wording, without any secret.

#include <chrono>
#include <string>

#include "lib/result.hpp"

namespace qavo::system {

enum class SecretFailure {
  NoEntry,      // "No matching entry found in secure storage"
  NotUtf8,      // "Data is not UTF-8 encoded"
  Unreachable,  // "Couldn't access platform secure storage: ..."
  Platform,     // "Platform secure storage failure: ..."
};

struct SecretError {
  SecretFailure kind = SecretFailure::Platform;
  std::string detail;  // the platform's detail (empty for NoEntry / NotUtf8)
  // Unreachable because this desktop has no Secret Service at all (no
  // session bus; nobody owns its name and none can be started): it cannot
  // hold an entry.
  bool noService = false;
  std::string text() const;
};

template <class T>
struct SecretResult {
  bool ok = false;
  T value{};
  SecretError error;
};

struct SecretEntry {
  std::string service;
  std::string account;
};

inline constexpr std::chrono::milliseconds kSecretCallLimit{3000};
// After a call ran out its limit the service is taken as silent for this
// long: calls answer Unreachable at once, naming that time-out; the first
// call after the pause asks again. Calls are made one at a time.
inline constexpr std::chrono::milliseconds kSecretSilencePause{30000};
void set_secret_silence_pause(std::chrono::milliseconds pause);  // tests

// Connects to the Secret Service and opens a transfer session.
SecretResult<bool> secret_open(std::chrono::milliseconds limit = kSecretCallLimit);
// The value as stored; NotUtf8 when its bytes are not valid UTF-8.
SecretResult<std::string> secret_lookup(const SecretEntry& entry,
                                        std::chrono::milliseconds limit = kSecretCallLimit);
// Creates or replaces the entry's value.
SecretResult<bool> secret_store(const SecretEntry& entry, const std::string& label, const std::string& value,
                                std::chrono::milliseconds limit = kSecretCallLimit);
// Deletes the entry; NoEntry when there was nothing to delete.
SecretResult<bool> secret_delete(const SecretEntry& entry, std::chrono::milliseconds limit = kSecretCallLimit);

}  // namespace qavo::system

/*
 * Stores, reads and deletes secrets through libsecret, with a time limit on each call. Every
 * operation runs the same course: check that a session bus is configured, take the CallGate,
 * answer at once if the service is in its silent pause, then start a Watchdog and make the
 * blocking libsecret calls with its cancellable. Failures of those calls go through from_gerror,
 * which also starts the pause after a time-out. The gate must be taken before the watchdog starts,
 * so that waiting for another caller does not use up the limit.
 */
#include "platform/system/secret_store.hpp"
#include "lib/utf8.hpp"

#include <libsecret/secret.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

namespace qavo::system {
namespace {

// Static because libsecret is handed a pointer to it on each call. The schema name and the two
// attribute names identify stored entries: changing one of them would leave existing entries
// unfound.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.qavo.ecommerce-toolbox.ProviderKey",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}


// A Secret Service that let a call run out its limit (a stopped daemon) is
// not asked again until the pause has passed: every call answers at once
// instead of waiting the limit again, and the first one after the pause asks.
// Calls are made one at a time, so a queue of them costs one time-out.
std::mutex g_callMutex;
// The zero start value lies in the past, so the first call is let through.
std::chrono::steady_clock::time_point g_silentUntil{};  // guarded by g_callMutex
std::string g_silentCause;                               // guarded by g_callMutex
// Atomic because set_secret_silence_pause writes it without taking g_callMutex.
std::atomic<long long> g_pauseMs{std::chrono::duration_cast<std::chrono::milliseconds>(kSecretSilencePause).count()};

// Held for one call; refuses at once while the service is known to be silent.
class CallGate {
 public:
  // Blocks until the call before it has ended. A caller that waited through a time-out therefore
  // sees the pause already set and returns without asking the service.
  CallGate() : lock_(g_callMutex) {}
  // The failure to answer with, when the service is still in its pause.
  std::optional<SecretError> silent() const {
    if (std::chrono::steady_clock::now() >= g_silentUntil) return std::nullopt;
    return SecretError{SecretFailure::Unreachable, g_silentCause + "; not asked again yet"};
  }
  // Starts the pause from now, not from the start of the call. With a limit of 3000 ms and a pause
  // of 30000 ms, a call begun at 0 holds off others until about 33000 ms.
  void ran_out(const std::string& cause) {
    g_silentUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_pauseMs.load());
    g_silentCause = cause;
  }

 private:
  std::lock_guard<std::mutex> lock_;
};

// Without a reachable session bus GIO would try to autolaunch one; refuse
// early instead so nothing is spawned and nothing waits.
bool session_bus_configured() {
  // A non-empty address is taken as it is; whether anything answers there shows only when the call
  // is made.
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (addr && *addr) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  // With an error code, exists() does not throw; a path that cannot be examined counts as no bus.
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

// Cancels the call's GCancellable when the limit passes first.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
    thread_ = std::thread([this, limit] {
      std::unique_lock lock(mu_);
      // The predicate guards against spurious wake-ups and against done_ being set before the wait
      // begins. False means that the limit passed with the call still running.
      if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
        fired_ = true;
        g_cancellable_cancel(cancellable_);
      }
    });
  }
  // Wakes the thread and joins it before the cancellable is released, since the thread may still
  // be cancelling it. A call that ends early thus does not wait out the rest of the limit.
  ~Watchdog() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
    g_object_unref(cancellable_);
  }
  GCancellable* get() const { return cancellable_; }
  bool fired() {
    std::lock_guard lock(mu_);
    return fired_;
  }

 private:
  GCancellable* cancellable_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

// Nobody owns the Secret Service's name and none can be started: this
// desktop has no keyring that could hold an entry.
bool no_service_code(int code) {
  switch (code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      return true;
    default:
      return false;
  }
}

// Takes ownership of the error, which may be null, and frees it. The gate parameter shows that the
// caller holds g_callMutex, which ran_out needs.
SecretError from_gerror(GError* error, Watchdog& watchdog, std::chrono::milliseconds limit, CallGate& gate) {
  SecretError out;
  // Asked first, because a cancelled call also brings an error of its own, which would hide the
  // time-out and leave the pause unset.
  if (watchdog.fired()) {
    out.kind = SecretFailure::Unreachable;
    out.detail = "the Secret Service did not answer within " + std::to_string(limit.count()) + " ms";
    gate.ran_out(out.detail);
  } else if (error == nullptr) {
    out.kind = SecretFailure::Platform;
    out.detail = "unknown failure";
  } else {
    out.detail = error->message ? error->message : "unknown failure";
    // Bus and I/O errors and a locked keyring mean that the store could not be reached; other
    // errors are platform failures. An error code has meaning only within its domain, so the
    // domain is compared first.
    bool unreachable = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                       (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED);
    out.kind = unreachable ? SecretFailure::Unreachable : SecretFailure::Platform;
    out.noService = error->domain == G_DBUS_ERROR && no_service_code(error->code);
  }
  if (error) g_error_free(error);
  return out;
}

SecretError no_bus() {
  return SecretError{SecretFailure::Unreachable, "no D-Bus session bus", /*noService=*/true};
}

// The keys are string literals and get no free function; the values are copies that the table
// frees. The caller releases the table with g_hash_table_unref.
GHashTable* attributes(const SecretEntry& entry) {
  GHashTable* attrs = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
  g_hash_table_insert(attrs, const_cast<char*>("service"), g_strdup(entry.service.c_str()));
  g_hash_table_insert(attrs, const_cast<char*>("username"), g_strdup(entry.account.c_str()));
  return attrs;
}

// The Secret Service within the watchdog's limit; null with `failure` set.
SecretService* connect_service(Watchdog& watchdog, std::chrono::milliseconds limit, CallGate& gate,
                               SecretError& failure) {
  // The caller owns the returned service and must unref it. On null the error has already been
  // turned into `failure`, and the pause set if the limit ran out.
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, watchdog.get(), &error);
  if (!service) failure = from_gerror(error, watchdog, limit, gate);
  return service;
}

}  // namespace

std::string SecretError::text() const {
  switch (kind) {
    case SecretFailure::NoEntry:
      return "No matching entry found in secure storage";
    case SecretFailure::NotUtf8:
      return "Data is not UTF-8 encoded";
    case SecretFailure::Unreachable:
      return "Couldn't access platform secure storage: " + detail;
    case SecretFailure::Platform:
      break;
  }
  return "Platform secure storage failure: " + detail;
}

SecretResult<bool> secret_open(std::chrono::milliseconds limit) {
  SecretResult<bool> r;
  if (!session_bus_configured()) {
    r.error = no_bus();
    return r;
  }
  CallGate gate;
  if (auto silent = gate.silent()) {
    r.error = *silent;
    return r;
  }
  // One watchdog covers all steps below. With a limit of 3000 ms, a connect that takes 1000 ms
  // leaves 2000 ms for the search.
  Watchdog watchdog(limit);
  SecretService* service = connect_service(watchdog, limit, gate, r.error);
  if (!service) return r;
  g_object_unref(service);
  r.ok = r.value = true;
  return r;
}

SecretResult<std::string> secret_lookup(const SecretEntry& entry, std::chrono::milliseconds limit) {
  SecretResult<std::string> r;
  if (!session_bus_configured()) {
    r.error = no_bus();
    return r;
  }
  CallGate gate;
  if (auto silent = gate.silent()) {
    r.error = *silent;
    return r;
  }
  Watchdog watchdog(limit);
  SecretService* service = connect_service(watchdog, limit, gate, r.error);
  if (!service) return r;
  GError* error = nullptr;
  // No unlock flag: a locked keyring must not raise a prompt that blocks us.
  GHashTable* attrs = attributes(entry);
  GList* items = secret_service_search_sync(service, schema(), attrs,
                                            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                            watchdog.get(), &error);
  g_hash_table_unref(attrs);
  g_object_unref(service);
  // A limit that has passed counts as a time-out even when the search brought items, so those are
  // freed as well.
  if (error || watchdog.fired()) {
    g_list_free_full(items, g_object_unref);
    r.error = from_gerror(error, watchdog, limit, gate);
    return r;
  }
  if (!items) {
    r.error = SecretError{SecretFailure::NoEntry, {}};
    return r;
  }
  SecretValue* value = nullptr;
  // All matches were asked for, so an entry in a locked keyring does not hide the same entry in an
  // unlocked one. The first readable secret wins.
  for (GList* it = items; it && !value; it = it->next) {
    auto* item = static_cast<SecretItem*>(it->data);
    if (!secret_item_get_locked(item)) value = secret_item_get_secret(item);
  }
  // The value carries its own reference and outlives the items freed here.
  g_list_free_full(items, g_object_unref);
  if (!value) {
    r.error = SecretError{SecretFailure::Unreachable, "the keyring holding this entry is locked"};
    return r;
  }
  // The length comes from the store, so a value with zero bytes inside is checked and copied
  // whole.
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  if (qavo::first_invalid_utf8(std::string_view(data, length)) != std::string_view::npos) {
    secret_value_unref(value);
    r.error = SecretError{SecretFailure::NotUtf8, {}};
    return r;
  }
  r.value.assign(data, length);
  secret_value_unref(value);
  r.ok = true;
  return r;
}

SecretResult<bool> secret_store(const SecretEntry& entry, const std::string& label, const std::string& value,
                                std::chrono::milliseconds limit) {
  SecretResult<bool> r;
  if (!session_bus_configured()) {
    r.error = no_bus();
    return r;
  }
  CallGate gate;
  if (auto silent = gate.silent()) {
    r.error = *silent;
    return r;
  }
  Watchdog watchdog(limit);
  // Only into an existing, unlocked default keyring: creating or unlocking
  // one would prompt, and nobody may be there to answer.
  SecretService* service = connect_service(watchdog, limit, gate, r.error);
  if (!service) return r;
  GError* error = nullptr;
  SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, watchdog.get(), &error);
  g_object_unref(service);
  if (error || watchdog.fired()) {
    if (collection) g_object_unref(collection);
    r.error = from_gerror(error, watchdog, limit, gate);
    return r;
  }
  // Null without an error means that no collection carries the default alias.
  if (!collection) {
    r.error = SecretError{SecretFailure::Unreachable, "there is no default keyring"};
    return r;
  }
  bool locked = secret_collection_get_locked(collection);
  g_object_unref(collection);
  if (locked) {
    r.error = SecretError{SecretFailure::Unreachable, "the default keyring is locked"};
    return r;
  }
  GHashTable* attrs = attributes(entry);
  // The size is passed explicitly, so the value is not cut at a zero byte.
  SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  gboolean stored = secret_password_storev_binary_sync(schema(), attrs, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                       secret, watchdog.get(), &error);
  secret_value_unref(secret);
  g_hash_table_unref(attrs);
  // from_gerror copes with a null error, so a refusal without one still gets a text.
  if (!stored || error || watchdog.fired()) {
    r.error = from_gerror(error, watchdog, limit, gate);
    return r;
  }
  r.ok = r.value = true;
  return r;
}

SecretResult<bool> secret_delete(const SecretEntry& entry, std::chrono::milliseconds limit) {
  SecretResult<bool> r;
  if (!session_bus_configured()) {
    r.error = no_bus();
    return r;
  }
  CallGate gate;
  if (auto silent = gate.silent()) {
    r.error = *silent;
    return r;
  }
  Watchdog watchdog(limit);
  GError* error = nullptr;
  GHashTable* attrs = attributes(entry);
  // Finds the service itself, so there is no connect step here; the watchdog still bounds the
  // whole call.
  gboolean removed = secret_password_clearv_sync(schema(), attrs, watchdog.get(), &error);
  g_hash_table_unref(attrs);
  if (error || watchdog.fired()) {
    r.error = from_gerror(error, watchdog, limit, gate);
    return r;
  }
  // False without an error means that nothing matched.
  if (!removed) {
    r.error = SecretError{SecretFailure::NoEntry, {}};
    return r;
  }
  r.ok = r.value = true;
  return r;
}

// Applies from the next time-out on; a pause already running keeps its end.
void set_secret_silence_pause(std::chrono::milliseconds pause) { g_pauseMs.store(pause.count()); }

}  // namespace qavo::system

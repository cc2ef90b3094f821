#pragma once
// Byte buffers a page posts ahead of a command call. A page sends a picture's
// bytes as a request body (binary, off its main thread) and then names the
// returned token in the call; the token is taken once.
//
// Limits: one body at most kMaxBodyBytes, counted while it arrives; all
// pending buffers (those still arriving included) at most kMaxPendingBytes
// and kMaxPending of them. A new body that would pass a limit is refused;
// nobody else's buffer is ever dropped to make room. A buffer unclaimed for
// kMaxAge is refused when taken and dropped by expire().
//
// Thread-safe: bodies are received on a worker thread, tokens are taken on
// the main thread.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace qavo::platform {

class ByteUploads {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr size_t kMaxBodyBytes = size_t{256} << 20;
  static constexpr size_t kMaxPendingBytes = size_t{512} << 20;
  static constexpr size_t kMaxPending = 256;
  static constexpr std::chrono::seconds kMaxAge{120};

  // One body on its way in: holds its share of the pending total until it
  // is finished or dropped.
  class Incoming {
   public:
    Incoming(Incoming&& other) noexcept : store_(other.store_), held_(other.held_) { other.store_ = nullptr; }
    Incoming& operator=(Incoming&&) = delete;
    Incoming(const Incoming&) = delete;
    ~Incoming();
    // Counts `more` bytes that arrived; the refusal text when the body or
    // the pending total would pass its limit (nothing is counted then).
    std::optional<std::string> grow(size_t more);
    size_t held() const { return held_; }

   private:
    friend class ByteUploads;
    explicit Incoming(ByteUploads* store) : store_(store) {}
    ByteUploads* store_;
    size_t held_ = 0;
  };

  // Starts a body, or refuses it when kMaxPending buffers are pending.
  Result<Incoming> begin();
  // Keeps the received bytes (exactly what `incoming` counted) under a new token.
  Result<std::string> finish(Incoming incoming, std::vector<uint8_t> bytes, Clock::time_point now = Clock::now());
  // begin + grow + finish in one step.
  Result<std::string> put(std::vector<uint8_t> bytes, Clock::time_point now = Clock::now());

  // The bytes under `token`, once; an unknown, used or expired token gives
  // the refusal text.
  Result<std::vector<uint8_t>> take(const std::string& token, Clock::time_point now = Clock::now());
  // Drops buffers older than kMaxAge; answers how many remain.
  size_t expire(Clock::time_point now = Clock::now());

  size_t pending_bytes() const;
  size_t pending_count() const;

 private:
  struct Entry {
    std::vector<uint8_t> bytes;
    Clock::time_point at;
  };

  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  size_t storedBytes_ = 0;
  size_t arrivingBytes_ = 0;
  size_t arriving_ = 0;
};

// The texts a refused upload or call reads.
std::string upload_too_large_text();
std::string uploads_full_text();
std::string upload_missing_text();

}  // namespace qavo::platform

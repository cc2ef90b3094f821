#pragma once
// Byte buffers a page posts ahead of a command call. A page sends a picture's
// bytes as a request body (binary, off its main thread) and then names the
// returned token in the call; the token is taken once, and only by a call of
// the window that posted it.
//
// Limits: one body at most kMaxBodyBytes, counted while it arrives; all
// pending buffers (those still arriving included) at most kMaxPendingBytes
// and kMaxPending of them. A new body that would pass a limit is refused;
// nobody else's buffer is ever dropped to make room. A buffer unclaimed for
// kMaxAge is refused when taken and dropped by expire().
//
// A large body comes in pieces (each a request of its own, so that no one
// huge request holds up the engine): opened with its whole size, which counts
// against the limits at once, then filled in order, only by the page that
// opened it. Its token is usable once it is complete; an unfinished body is
// dropped when its page goes or after kMaxAge without a piece.
//
// Thread-safe: bodies are received on a worker thread, tokens are taken on
// the main thread.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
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
    Incoming(Incoming&& other) noexcept : store_(other.store_), held_(other.held_), owner_(std::move(other.owner_)) {
      other.store_ = nullptr;
    }
    Incoming& operator=(Incoming&&) = delete;
    Incoming(const Incoming&) = delete;
    ~Incoming();
    // Counts `more` bytes that arrived; the refusal text when the body or
    // the pending total would pass its limit (nothing is counted then).
    std::optional<std::string> grow(size_t more);
    size_t held() const { return held_; }

   private:
    friend class ByteUploads;
    Incoming(ByteUploads* store, std::string owner) : store_(store), owner_(std::move(owner)) {}
    ByteUploads* store_;
    size_t held_ = 0;
    std::string owner_;
  };

  // Starts a body sent whole by `owner` (a window's label), or refuses it
  // when kMaxPending buffers are pending.
  Result<Incoming> begin(std::string owner);
  // Keeps the received bytes (exactly what `incoming` counted) under a new token.
  Result<std::string> finish(Incoming incoming, std::vector<uint8_t> bytes, Clock::time_point now = Clock::now());
  // begin + grow + finish in one step.
  Result<std::string> put(std::vector<uint8_t> bytes, std::string owner, Clock::time_point now = Clock::now());

  // Opens a body of `size` bytes sent in pieces by `owner`; its token, or
  // the refusal text when a limit would be passed.
  Result<std::string> open(size_t size, std::string owner, Clock::time_point now = Clock::now());

  // Where the next piece of an open body goes. The buffer is allocated by
  // the receiver (off the store's lock) while `fresh`; at most `room` bytes
  // may be written from `offset`. One piece at a time per body.
  struct Piece {
    std::shared_ptr<std::vector<uint8_t>> buffer;
    size_t offset = 0;
    size_t room = 0;
    size_t size = 0;
  };
  // Refused (the missing text) for an unknown, complete or busy body, another
  // owner, or an offset other than the bytes received so far.
  Result<Piece> begin_piece(const std::string& token, const std::string& owner, size_t offset,
                            Clock::time_point now = Clock::now());
  // `got` bytes of the piece arrived; a failed piece drops the whole body.
  // Answers whether the body is complete.
  bool end_piece(const std::string& token, size_t got, bool ok, Clock::time_point now = Clock::now());
  // Drops the unfinished bodies `owner` opened (its page went).
  void drop_unfinished(const std::string& owner);

  // The bytes under `token`, once, for a call of the window that posted them;
  // an unknown, used, unfinished or expired token gives the refusal text, and
  // so does another window's token (which stays its owner's).
  Result<std::vector<uint8_t>> take(const std::string& token, const std::string& owner,
                                    Clock::time_point now = Clock::now());
  // Drops buffers older than kMaxAge; answers how many remain.
  size_t expire(Clock::time_point now = Clock::now());

  size_t pending_bytes() const;
  size_t pending_count() const;

 private:
  struct Entry {
    std::shared_ptr<std::vector<uint8_t>> bytes;
    size_t size = 0;      // counted against the limits from the start
    size_t received = 0;  // complete when it reaches size
    std::string owner;    // the window that posted it: who may add pieces and take it
    bool inPieces = false;  // opened with its size, filled piece by piece
    bool busy = false;    // a piece is being written
    Clock::time_point at;  // completed, or last piece of an unfinished body
  };
  std::string new_token();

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

#pragma once
// Byte buffers a page posts ahead of a command call. A page sends a picture's
// bytes as a request body (binary, off its main thread) and then names the
// returned token in the call; the token is taken once.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qavo::platform {

class ByteUploads {
 public:
  using Clock = std::chrono::steady_clock;

  // Keeps the bytes and gives their token. Buffers left unclaimed longer than
  // kMaxAge, and the oldest beyond kMaxPendingBytes, are dropped.
  std::string put(std::vector<uint8_t> bytes, Clock::time_point now = Clock::now());
  std::optional<std::vector<uint8_t>> take(const std::string& token);
  size_t pending_bytes() const { return pendingBytes_; }

  static constexpr std::chrono::seconds kMaxAge{120};
  static constexpr size_t kMaxPendingBytes = size_t{512} << 20;

 private:
  struct Entry {
    std::vector<uint8_t> bytes;
    Clock::time_point at;
    uint64_t order;
  };
  void drop(std::map<std::string, Entry>::iterator it);

  std::map<std::string, Entry> entries_;
  size_t pendingBytes_ = 0;
  uint64_t nextOrder_ = 0;
};

}  // namespace qavo::platform

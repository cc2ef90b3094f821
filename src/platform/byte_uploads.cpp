#include "platform/byte_uploads.hpp"

#include <algorithm>
#include <random>

namespace qavo::platform {

namespace {

std::string random_token() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device source;  // the kernel's random source on Linux
  std::string token;
  for (int i = 0; i < 4; ++i) {  // 128 bits
    uint32_t word = source();
    for (int j = 0; j < 4; ++j, word >>= 8) {
      token += kHex[(word >> 4) & 0xF];
      token += kHex[word & 0xF];
    }
  }
  return token;
}

}  // namespace

void ByteUploads::drop(std::map<std::string, Entry>::iterator it) {
  pendingBytes_ -= it->second.bytes.size();
  entries_.erase(it);
}

std::string ByteUploads::put(std::vector<uint8_t> bytes, Clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto next = std::next(it);
    if (now - it->second.at > kMaxAge) drop(it);
    it = next;
  }
  while (!entries_.empty() && pendingBytes_ + bytes.size() > kMaxPendingBytes) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
    drop(oldest);
  }
  std::string token = random_token();
  pendingBytes_ += bytes.size();
  entries_[token] = Entry{std::move(bytes), now, nextOrder_++};
  return token;
}

std::optional<std::vector<uint8_t>> ByteUploads::take(const std::string& token) {
  auto it = entries_.find(token);
  if (it == entries_.end()) return std::nullopt;
  std::vector<uint8_t> bytes = std::move(it->second.bytes);
  pendingBytes_ -= bytes.size();
  entries_.erase(it);
  return bytes;
}

}  // namespace qavo::platform

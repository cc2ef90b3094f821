/*
 * Holds request bodies in memory under random tokens until the window that sent them takes them
 * back, within limits on size, count and age. A body arrives either whole, through begin, grow and
 * finish (put runs all three), or in pieces, through open and then a begin_piece and end_piece
 * pair for each piece. Both ways end in one token map, which take empties and expire prunes. A
 * single mutex guards the map and the byte and slot counters, and reservations count against the
 * same limits as stored bodies.
 */
#include "platform/byte_uploads.hpp"

#include <random>

namespace qavo::platform {

namespace {

std::string random_token() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device source;  // the kernel's random source on Linux
  std::string token;
  // Each word gives four bytes, lowest first, so 0x1234abcd is written as "cdab3412" and the token
  // has 32 digits.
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

std::string upload_too_large_text() { return "file_io_error: 接收上传数据失败：单个文件超过 256 MiB 上限，已拒收。"; }
std::string uploads_full_text() {
  return "file_io_error: 接收上传数据失败：待处理的上传数据已达上限（512 MiB 或 256 份），请稍后重试。";
}
std::string upload_missing_text() {
  return "file_io_error: 接收上传数据失败：上传数据已过期（超过 120 秒未使用）或不存在，请重试。";
}

// Gives back the slot and bytes of a body that never reached finish. After a successful finish
// store_ is null, so nothing is subtracted twice.
ByteUploads::Incoming::~Incoming() {
  if (!store_) return;
  std::lock_guard lock(store_->mutex_);
  store_->arrivingBytes_ -= held_;
  store_->arriving_ -= 1;
}

std::optional<std::string> ByteUploads::Incoming::grow(size_t more) {
  if (more > kMaxBodyBytes - held_) return upload_too_large_text();
  std::lock_guard lock(store_->mutex_);
  // Subtracting from the limit instead of adding to the total keeps a huge `more` from wrapping
  // around. A refusal leaves what was already reserved in place until the destructor runs.
  if (more > kMaxPendingBytes - store_->storedBytes_ - store_->arrivingBytes_) return uploads_full_text();
  store_->arrivingBytes_ += more;
  held_ += more;
  return std::nullopt;
}

Result<ByteUploads::Incoming> ByteUploads::begin(std::string owner) {
  std::lock_guard lock(mutex_);
  if (entries_.size() + arriving_ >= kMaxPending) return fail(uploads_full_text());
  arriving_ += 1;
  return Incoming(this, std::move(owner));
}

std::string ByteUploads::new_token() {
  std::string token = random_token();
  while (entries_.count(token)) token = random_token();
  return token;
}

Result<std::string> ByteUploads::finish(Incoming incoming, std::vector<uint8_t> bytes, Clock::time_point now) {
  // The bytes must match what grow reserved exactly, since the counters below trade one for the
  // other.
  if (incoming.store_ != this || incoming.held_ != bytes.size()) return fail(upload_missing_text());
  std::lock_guard lock(mutex_);
  std::string token = new_token();
  // The reservation becomes the stored buffer; the count stays the same.
  arrivingBytes_ -= incoming.held_;
  arriving_ -= 1;
  storedBytes_ += bytes.size();
  incoming.store_ = nullptr;
  // Read before the move below empties `bytes`.
  const size_t size = bytes.size();
  entries_[token] =
      Entry{std::make_shared<std::vector<uint8_t>>(std::move(bytes)), size, size, incoming.owner_, false, false, now};
  return token;
}

Result<std::string> ByteUploads::open(size_t size, std::string owner, Clock::time_point now) {
  if (size > kMaxBodyBytes) return fail(upload_too_large_text());
  std::lock_guard lock(mutex_);
  if (entries_.size() + arriving_ >= kMaxPending) return fail(uploads_full_text());
  if (size > kMaxPendingBytes - storedBytes_ - arrivingBytes_) return fail(uploads_full_text());
  std::string token = new_token();
  // The whole declared size is charged now, while the buffer is still empty, so later pieces need
  // no limit check.
  storedBytes_ += size;
  entries_[token] = Entry{std::make_shared<std::vector<uint8_t>>(), size, 0, std::move(owner), true, false, now};
  return token;
}

Result<ByteUploads::Piece> ByteUploads::begin_piece(const std::string& token, const std::string& owner,
                                                    size_t offset, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(token);
  if (it == entries_.end()) return fail(upload_missing_text());
  Entry& entry = it->second;
  // Pieces must come in order and one at a time: with 4 of 10 bytes received, only offset 4 is
  // accepted, and the piece may bring up to 6.
  if (!entry.inPieces || entry.owner.empty() || entry.owner != owner || entry.busy || entry.received == entry.size ||
      offset != entry.received || now - entry.at > kMaxAge) {
    return fail(upload_missing_text());
  }
  entry.busy = true;
  return Piece{entry.bytes, offset, entry.size - offset, entry.size};
}

bool ByteUploads::end_piece(const std::string& token, size_t got, bool ok, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(token);
  if (it == entries_.end()) return false;  // dropped meanwhile; the piece's buffer goes with its last holder
  Entry& entry = it->second;
  // A failed or oversized piece discards the whole body, and its token stops working.
  if (!ok || got > entry.size - entry.received) {
    storedBytes_ -= entry.size;
    entries_.erase(it);
    return false;
  }
  entry.busy = false;
  entry.received += got;
  // Age counts from the last finished piece, so a long upload survives as long as its pieces keep
  // coming.
  entry.at = now;
  return entry.received == entry.size;
}

void ByteUploads::drop_unfinished(const std::string& owner) {
  std::lock_guard lock(mutex_);
  // A busy entry goes too; its end_piece then finds no token and returns false.
  std::erase_if(entries_, [&](const auto& item) {
    const Entry& entry = item.second;
    if (entry.owner != owner || entry.received == entry.size) return false;
    storedBytes_ -= entry.size;
    return true;
  });
}

Result<std::string> ByteUploads::put(std::vector<uint8_t> bytes, std::string owner, Clock::time_point now) {
  auto incoming = begin(std::move(owner));
  if (!incoming) return Error{incoming.error()};
  if (auto refused = incoming.value().grow(bytes.size())) return fail(*refused);
  return finish(std::move(incoming).value(), std::move(bytes), now);
}

Result<std::vector<uint8_t>> ByteUploads::take(const std::string& token, const std::string& owner,
                                               Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(token);
  // Another window's token is refused as if unknown and left to its owner.
  if (it == entries_.end() || it->second.owner.empty() || it->second.owner != owner) return fail(upload_missing_text());
  Entry entry = std::move(it->second);
  storedBytes_ -= entry.size;
  // Removed before the checks below, so the owner's token is spent even when take fails.
  entries_.erase(it);
  // An unfinished body is dropped: the call naming it cannot wait for it.
  if (now - entry.at > kMaxAge || entry.received != entry.size || entry.busy) return fail(upload_missing_text());
  return std::move(*entry.bytes);
}

size_t ByteUploads::expire(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (now - it->second.at > kMaxAge) {
      storedBytes_ -= it->second.size;
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  return entries_.size();
}

size_t ByteUploads::pending_bytes() const {
  std::lock_guard lock(mutex_);
  return storedBytes_ + arrivingBytes_;
}

size_t ByteUploads::pending_count() const {
  std::lock_guard lock(mutex_);
  return entries_.size() + arriving_;
}

}  // namespace qavo::platform

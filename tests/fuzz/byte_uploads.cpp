// The byte-upload store under any sequence of uploads, takes and expiry,
// checked against a model: a token gives back exactly its bytes, once, and
// only while fresh; the limits (one body, the pending total, the number
// pending) hold at every step; no buffer is ever dropped to make room.
//
// Bodies sent in pieces come only from their opener, in order, and are
// usable only when complete; unfinished ones go with their page. A token is
// taken only by its window's calls; another window's take changes nothing.
//
// Input: a stream of operations, each an opcode byte and its operands.
// Large bodies are only counted (grow, or pieces whose bytes are not
// written), never allocated.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "platform/byte_uploads.hpp"

using qavo::platform::ByteUploads;

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool done() const { return at >= size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | byte();
    return v;
  }
};

struct Kept {
  std::vector<uint8_t> bytes;
  ByteUploads::Clock::time_point at;
  size_t size = 0;
  bool compared = true;  // false for a large body whose bytes were never written
  std::string owner;
};

// A body being sent in pieces; `bytes` is filled only for small ones.
struct Opened {
  std::string owner;
  size_t size = 0;
  size_t received = 0;
  std::vector<uint8_t> bytes;
  ByteUploads::Clock::time_point at;
};

const std::string kOwners[] = {"main", "tool-a", "tool-b"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteUploads store;
  Reader in{data, size};
  auto now = ByteUploads::Clock::time_point{} + std::chrono::hours(1);
  std::map<std::string, Kept> model;
  std::vector<std::string> tokens;  // every token ever given, taken or not
  std::vector<std::unique_ptr<ByteUploads::Incoming>> arriving;
  size_t arrivingBytes = 0;
  std::map<std::string, Opened> opened;
  auto openedBytes = [&] {
    size_t total = 0;
    for (const auto& [t, o] : opened) total += o.size;
    return total;
  };

  while (!in.done()) {
    const uint8_t op = in.byte() % 9;
    if (op == 0) {  // a small body, kept
      const std::string& owner = kOwners[in.byte() % 3];
      const size_t n = in.byte();
      std::vector<uint8_t> bytes(n, static_cast<uint8_t>(tokens.size()));
      const bool fits = model.size() + arriving.size() + opened.size() < ByteUploads::kMaxPending;
      size_t stored = openedBytes();
      for (const auto& [t, k] : model) stored += k.size;
      const bool room = stored + arrivingBytes + n <= ByteUploads::kMaxPendingBytes;
      auto token = store.put(bytes, owner, now);
      FUZZ_CHECK(token.ok() == (fits && room), token.ok() ? "kept beyond a limit" : token.error());
      if (token) {
        FUZZ_CHECK(!model.count(token.value()), "a token given twice");
        model[token.value()] = Kept{bytes, now, bytes.size(), true, owner};
        tokens.push_back(token.value());
      }
    } else if (op == 1) {  // a large body starts arriving
      auto incoming = store.begin(kOwners[in.byte() % 3]);
      FUZZ_CHECK(incoming.ok() == (model.size() + arriving.size() + opened.size() < ByteUploads::kMaxPending), "begin");
      if (incoming) arriving.push_back(std::make_unique<ByteUploads::Incoming>(std::move(incoming).value()));
    } else if (op == 2 && !arriving.empty()) {  // more of it arrives
      auto& body = *arriving[in.byte() % arriving.size()];
      const size_t more = size_t{in.u32()} << (in.byte() % 8);
      size_t stored = openedBytes();
      for (const auto& [t, k] : model) stored += k.size;
      const size_t before = body.held();
      auto refused = body.grow(more);
      const bool bodyFits = before + more <= ByteUploads::kMaxBodyBytes;
      const bool totalFits = stored + arrivingBytes + more <= ByteUploads::kMaxPendingBytes;
      FUZZ_CHECK(refused.has_value() == !(bodyFits && totalFits), "grow");
      if (!refused) arrivingBytes += more;
      FUZZ_CHECK(body.held() == before + (refused ? 0 : more), "held");
    } else if (op == 3 && !arriving.empty()) {  // a large body is dropped
      const size_t i = in.byte() % arriving.size();
      arrivingBytes -= arriving[i]->held();
      arriving.erase(arriving.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (op == 4 && !tokens.empty()) {  // a call of some window takes a token
      const std::string token = tokens[in.byte() % tokens.size()];
      const std::string& caller = kOwners[in.byte() % 3];
      auto taken = store.take(token, caller, now);
      auto it = model.find(token);
      auto open = opened.find(token);
      const std::string* owner = it != model.end()       ? &it->second.owner
                                 : open != opened.end() ? &open->second.owner
                                                        : nullptr;
      if (owner && *owner != caller) {
        FUZZ_CHECK(!taken.ok(), "another window's token taken");  // and left to its owner
      } else {
        if (open != opened.end()) opened.erase(open);  // an unfinished body is refused and dropped
        const bool fresh = it != model.end() && now - it->second.at <= ByteUploads::kMaxAge;
        FUZZ_CHECK(taken.ok() == fresh, token);
        if (taken && it->second.compared) FUZZ_CHECK(taken.value() == it->second.bytes, "other bytes came back");
        if (it != model.end()) model.erase(it);
      }
    } else if (op == 5) {  // time passes; the timer sweeps
      now += std::chrono::seconds(in.byte());
      if (in.byte() & 1) {
        const size_t left = store.expire(now);
        std::erase_if(model, [&](const auto& e) { return now - e.second.at > ByteUploads::kMaxAge; });
        std::erase_if(opened, [&](const auto& e) { return now - e.second.at > ByteUploads::kMaxAge; });
        FUZZ_CHECK(left == model.size() + opened.size(), "expire");
      }
    } else if (op == 6) {  // a page opens a body to send in pieces: small, or large and only counted
      const std::string& owner = kOwners[in.byte() % 3];
      const uint8_t kind = in.byte();
      const size_t n = kind & 1 ? size_t{in.u32()} << (in.byte() % 8) : in.byte();
      size_t stored = openedBytes();
      for (const auto& [t, k] : model) stored += k.size;
      auto token = store.open(n, owner, now);
      const bool fits = n <= ByteUploads::kMaxBodyBytes &&
                        model.size() + arriving.size() + opened.size() < ByteUploads::kMaxPending &&
                        stored + arrivingBytes + n <= ByteUploads::kMaxPendingBytes;
      FUZZ_CHECK(token.ok() == fits, token.ok() ? "opened beyond a limit" : token.error());
      if (token) {
        FUZZ_CHECK(!model.count(token.value()) && !opened.count(token.value()), "a token given twice");
        tokens.push_back(token.value());
        if (n == 0) model[token.value()] = Kept{{}, now, 0, true, owner};
        else opened[token.value()] = Opened{owner, n, 0, {}, now};
      }
    } else if (op == 7 && !tokens.empty()) {  // a piece arrives, maybe from another window or out of place
      const std::string token = tokens[in.byte() % tokens.size()];
      const std::string& owner = kOwners[in.byte() % 3];
      const uint8_t skew = in.byte() % 4;  // 0: the right offset
      const size_t length = in.byte() & 1 ? size_t{in.u32()} << (in.byte() % 8) : in.byte();
      const bool fails = in.byte() % 8 == 0;
      auto it = opened.find(token);
      const size_t offset = (it != opened.end() ? it->second.received : 0) + skew;
      auto piece = store.begin_piece(token, owner, offset, now);
      const bool allowed = it != opened.end() && it->second.owner == owner && skew == 0 &&
                           now - it->second.at <= ByteUploads::kMaxAge;
      FUZZ_CHECK(piece.ok() == allowed, "piece let in");
      if (piece) {
        Opened& body = it->second;
        FUZZ_CHECK(piece.value().room == body.size - body.received && piece.value().size == body.size, "room");
        const bool small = body.size <= 255;
        const size_t got = length;
        if (small && !fails && got <= piece.value().room) {
          auto& buffer = *piece.value().buffer;
          if (buffer.size() != body.size) buffer.resize(body.size);
          for (size_t i = 0; i < got; ++i) buffer[offset + i] = static_cast<uint8_t>(offset + i + token[0]);
          for (size_t i = 0; i < got; ++i) body.bytes.push_back(static_cast<uint8_t>(offset + i + token[0]));
        }
        const bool kept = !fails && got <= piece.value().room;
        const bool complete = store.end_piece(token, got, !fails, now);
        if (!kept) {
          FUZZ_CHECK(!complete, "a refused piece completed its body");
          opened.erase(it);
        } else {
          body.received += got;
          body.at = now;
          FUZZ_CHECK(complete == (body.received == body.size), "complete");
          if (complete) {
            model[token] = Kept{small ? body.bytes : std::vector<uint8_t>{}, now, body.size, small, body.owner};
            opened.erase(it);
          }
        }
      }
    } else if (op == 8) {  // a page goes
      const std::string& owner = kOwners[in.byte() % 3];
      store.drop_unfinished(owner);
      std::erase_if(opened, [&](const auto& e) { return e.second.owner == owner; });
    }
    size_t stored = openedBytes();
    for (const auto& [t, k] : model) stored += k.size;
    // Expired buffers not yet swept still count; the model keeps them until then.
    FUZZ_CHECK(store.pending_bytes() == stored + arrivingBytes, "pending bytes");
    FUZZ_CHECK(store.pending_bytes() <= ByteUploads::kMaxPendingBytes, "pending total");
    FUZZ_CHECK(store.pending_count() == model.size() + arriving.size() + opened.size(), "pending count");
    FUZZ_CHECK(store.pending_count() <= ByteUploads::kMaxPending, "pending number");
  }
  return 0;
}

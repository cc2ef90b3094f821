// The byte-upload store under any sequence of uploads, takes and expiry,
// checked against a model: a token gives back exactly its bytes, once, and
// only while fresh; the limits (one body, the pending total, the number
// pending) hold at every step; no buffer is ever dropped to make room.
//
// Input: a stream of operations, each an opcode byte and its operands.
// Large bodies are only counted (grow), never allocated.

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
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteUploads store;
  Reader in{data, size};
  auto now = ByteUploads::Clock::time_point{} + std::chrono::hours(1);
  std::map<std::string, Kept> model;
  std::vector<std::string> tokens;  // every token ever given, taken or not
  std::vector<std::unique_ptr<ByteUploads::Incoming>> arriving;
  size_t arrivingBytes = 0;

  while (!in.done()) {
    const uint8_t op = in.byte() % 6;
    if (op == 0) {  // a small body, kept
      const size_t n = in.byte();
      std::vector<uint8_t> bytes(n, static_cast<uint8_t>(tokens.size()));
      const bool fits = model.size() + arriving.size() < ByteUploads::kMaxPending;
      size_t stored = 0;
      for (const auto& [t, k] : model) stored += k.bytes.size();
      const bool room = stored + arrivingBytes + n <= ByteUploads::kMaxPendingBytes;
      auto token = store.put(bytes, now);
      FUZZ_CHECK(token.ok() == (fits && room), token.ok() ? "kept beyond a limit" : token.error());
      if (token) {
        FUZZ_CHECK(!model.count(token.value()), "a token given twice");
        model[token.value()] = Kept{bytes, now};
        tokens.push_back(token.value());
      }
    } else if (op == 1) {  // a large body starts arriving
      auto incoming = store.begin();
      FUZZ_CHECK(incoming.ok() == (model.size() + arriving.size() < ByteUploads::kMaxPending), "begin");
      if (incoming) arriving.push_back(std::make_unique<ByteUploads::Incoming>(std::move(incoming).value()));
    } else if (op == 2 && !arriving.empty()) {  // more of it arrives
      auto& body = *arriving[in.byte() % arriving.size()];
      const size_t more = size_t{in.u32()} << (in.byte() % 8);
      size_t stored = 0;
      for (const auto& [t, k] : model) stored += k.bytes.size();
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
    } else if (op == 4 && !tokens.empty()) {  // a call takes a token
      const std::string token = tokens[in.byte() % tokens.size()];
      auto taken = store.take(token, now);
      auto it = model.find(token);
      const bool fresh = it != model.end() && now - it->second.at <= ByteUploads::kMaxAge;
      FUZZ_CHECK(taken.ok() == fresh, token);
      if (taken) FUZZ_CHECK(taken.value() == it->second.bytes, "other bytes came back");
      if (it != model.end()) model.erase(it);
    } else if (op == 5) {  // time passes; the timer sweeps
      now += std::chrono::seconds(in.byte());
      if (in.byte() & 1) {
        const size_t left = store.expire(now);
        std::erase_if(model, [&](const auto& e) { return now - e.second.at > ByteUploads::kMaxAge; });
        FUZZ_CHECK(left == model.size(), "expire");
      }
    }
    size_t stored = 0;
    for (const auto& [t, k] : model) stored += k.bytes.size();
    // Expired buffers not yet swept still count; the model keeps them until then.
    FUZZ_CHECK(store.pending_bytes() == stored + arrivingBytes, "pending bytes");
    FUZZ_CHECK(store.pending_bytes() <= ByteUploads::kMaxPendingBytes, "pending total");
    FUZZ_CHECK(store.pending_count() == model.size() + arriving.size(), "pending count");
    FUZZ_CHECK(store.pending_count() <= ByteUploads::kMaxPending, "pending number");
  }
  return 0;
}

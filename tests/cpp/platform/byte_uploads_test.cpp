// Byte buffers posted ahead of a call: taken once, and held to their limits
// (one body's size, the pending total, their number, their age) without
// ever dropping another buffer to make room.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/byte_uploads.hpp"

namespace qavo::platform {
namespace {

using Clock = ByteUploads::Clock;
constexpr size_t MiB = size_t{1} << 20;

TEST(ByteUploads, ABufferIsTakenOnceByItsToken) {
  ByteUploads uploads;
  const std::string a = uploads.put({1, 2, 3}, "main").value();
  const std::string b = uploads.put({}, "main").value();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(uploads.pending_bytes(), 3u);
  EXPECT_EQ(uploads.take(a, "main").value(), (std::vector<uint8_t>{1, 2, 3}));
  auto again = uploads.take(a, "main");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), upload_missing_text());
  EXPECT_EQ(uploads.take(b, "main").value(), std::vector<uint8_t>{});
  EXPECT_FALSE(uploads.take("not a token", "main"));
  EXPECT_FALSE(uploads.take("", "main"));
  EXPECT_EQ(uploads.pending_bytes(), 0u);
  EXPECT_EQ(uploads.pending_count(), 0u);
}

// A body is counted while it arrives: the chunk that would pass 256 MiB is
// refused and nothing of it is counted.
TEST(ByteUploads, ABodyBeyondItsLimitIsRefusedWhileItArrives) {
  ByteUploads uploads;
  auto incoming = uploads.begin("main");
  ASSERT_TRUE(incoming);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(incoming.value().grow(MiB), std::nullopt) << i;
  EXPECT_EQ(incoming.value().grow(1), upload_too_large_text());
  EXPECT_EQ(incoming.value().held(), ByteUploads::kMaxBodyBytes);
  EXPECT_EQ(uploads.pending_bytes(), ByteUploads::kMaxBodyBytes);
  // A dropped body gives its share back.
  { auto gone = std::move(incoming).value(); }
  EXPECT_EQ(uploads.pending_bytes(), 0u);
  EXPECT_EQ(uploads.pending_count(), 0u);
}

// Two bodies of 256 MiB fill the pending total; a third is refused, and the
// buffers already kept stay takeable (nothing is evicted for it).
TEST(ByteUploads, ANewBodyBeyondThePendingTotalIsRefusedAndEvictsNobody) {
  ByteUploads uploads;
  const std::string small = uploads.put({7, 8}, "main").value();
  auto first = uploads.begin("main");
  auto second = uploads.begin("main");
  ASSERT_TRUE(first && second);
  ASSERT_EQ(first.value().grow(ByteUploads::kMaxBodyBytes), std::nullopt);
  ASSERT_EQ(second.value().grow(ByteUploads::kMaxBodyBytes - 2), std::nullopt);
  auto third = uploads.begin("main");
  ASSERT_TRUE(third);
  EXPECT_EQ(third.value().grow(1), uploads_full_text());
  EXPECT_EQ(uploads.put({1}, "main").error(), uploads_full_text());
  EXPECT_EQ(uploads.pending_bytes(), ByteUploads::kMaxPendingBytes);
  EXPECT_EQ(uploads.take(small, "main").value(), (std::vector<uint8_t>{7, 8}));
  // Taking the small one made room for exactly its two bytes.
  EXPECT_EQ(third.value().grow(2), std::nullopt);
  EXPECT_EQ(third.value().grow(1), uploads_full_text());
}

TEST(ByteUploads, AtMost256ArePending) {
  ByteUploads uploads;
  std::vector<std::string> tokens;
  for (size_t i = 0; i + 1 < ByteUploads::kMaxPending; ++i) tokens.push_back(uploads.put({}, "main").value());
  auto arriving = uploads.begin("main");  // a body still arriving counts too
  ASSERT_TRUE(arriving);
  EXPECT_EQ(uploads.begin("main").error(), uploads_full_text());
  EXPECT_EQ(uploads.put({1}, "main").error(), uploads_full_text());
  ASSERT_TRUE(uploads.take(tokens.back(), "main"));
  EXPECT_TRUE(uploads.put({1}, "main"));
  EXPECT_EQ(uploads.pending_count(), ByteUploads::kMaxPending);
}

TEST(ByteUploads, AStaleTokenIsRefusedWhenTakenAndDroppedByExpire) {
  ByteUploads uploads;
  const auto start = Clock::now();
  const auto late = start + ByteUploads::kMaxAge + std::chrono::seconds(1);
  const std::string old = uploads.put({9}, "main", start).value();
  const std::string older = uploads.put({6}, "main", start).value();
  const std::string fresh = uploads.put({8}, "main", start + std::chrono::seconds(30)).value();

  auto taken = uploads.take(old, "main", late);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), upload_missing_text());
  EXPECT_FALSE(uploads.take(old, "main", start));  // gone, not only refused

  EXPECT_EQ(uploads.expire(late), 1u);
  EXPECT_EQ(uploads.pending_bytes(), 1u);
  EXPECT_FALSE(uploads.take(older, "main", start));
  EXPECT_EQ(uploads.take(fresh, "main", late).value(), std::vector<uint8_t>{8});
}

// Writes `bytes` as the next piece of `token`, as the receiving thread does.
bool send_piece(ByteUploads& uploads, const std::string& token, const std::string& owner, size_t offset,
                const std::vector<uint8_t>& bytes, Clock::time_point now = Clock::now()) {
  auto piece = uploads.begin_piece(token, owner, offset, now);
  if (!piece) return false;
  auto& buffer = *piece.value().buffer;
  if (buffer.size() != piece.value().size) buffer.resize(piece.value().size);
  if (bytes.size() > piece.value().room) {
    uploads.end_piece(token, bytes.size(), true, now);
    return false;
  }
  std::copy(bytes.begin(), bytes.end(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
  uploads.end_piece(token, bytes.size(), true, now);
  return true;
}

// A body sent in pieces is counted whole from the start and usable only once
// every piece has arrived; taking it early drops it.
TEST(ByteUploads, ABodyInPiecesIsTakenWholeAndOnlyWhenComplete) {
  ByteUploads uploads;
  const std::string token = uploads.open(5, "main").value();
  EXPECT_EQ(uploads.pending_bytes(), 5u);
  ASSERT_TRUE(send_piece(uploads, token, "main", 0, {1, 2, 3}));
  ASSERT_TRUE(send_piece(uploads, token, "main", 3, {4, 5}));
  EXPECT_EQ(uploads.take(token, "main").value(), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(uploads.pending_bytes(), 0u);

  const std::string early = uploads.open(4, "main").value();
  ASSERT_TRUE(send_piece(uploads, early, "main", 0, {1, 2}));
  EXPECT_EQ(uploads.take(early, "main").error(), upload_missing_text());
  EXPECT_FALSE(send_piece(uploads, early, "main", 2, {3, 4}));
  EXPECT_EQ(uploads.pending_bytes(), 0u);
  EXPECT_EQ(uploads.pending_count(), 0u);
}

// Pieces come only from the window that opened the body, in order, one at a
// time; a piece longer than what is left drops the body.
TEST(ByteUploads, APieceFromAnotherWindowOutOfOrderOrTooLongIsRefused) {
  ByteUploads uploads;
  const std::string token = uploads.open(4, "main").value();
  EXPECT_FALSE(uploads.begin_piece(token, "tool-echo", 0));
  EXPECT_FALSE(uploads.begin_piece(token, "", 0));
  EXPECT_FALSE(uploads.begin_piece(token, "main", 1));
  ASSERT_TRUE(uploads.begin_piece(token, "main", 0));
  EXPECT_FALSE(uploads.begin_piece(token, "main", 0));  // one at a time
  uploads.end_piece(token, 2, true);
  EXPECT_FALSE(uploads.begin_piece(token, "main", 0));  // already there
  ASSERT_TRUE(uploads.begin_piece(token, "main", 2));
  EXPECT_FALSE(uploads.end_piece(token, 3, true));  // only two bytes were left
  EXPECT_EQ(uploads.take(token, "main").error(), upload_missing_text());
  EXPECT_EQ(uploads.pending_bytes(), 0u);

  // A body sent whole takes no pieces at all.
  const std::string whole = uploads.put({1}, "main").value();
  EXPECT_FALSE(uploads.begin_piece(whole, "", 1));
  EXPECT_FALSE(uploads.begin_piece(whole, "main", 1));
  // A failed read drops the body.
  const std::string failed = uploads.open(2, "main").value();
  ASSERT_TRUE(uploads.begin_piece(failed, "main", 0));
  EXPECT_FALSE(uploads.end_piece(failed, 1, false));
  EXPECT_FALSE(uploads.take(failed, "main"));
  EXPECT_EQ(uploads.pending_bytes(), 1u);
}

// The limits of a body sent whole hold for one sent in pieces, counted at
// its opening: nothing already pending is evicted.
TEST(ByteUploads, OpeningABodyInPiecesKeepsTheLimits) {
  ByteUploads uploads;
  EXPECT_EQ(uploads.open(ByteUploads::kMaxBodyBytes + 1, "main").error(), upload_too_large_text());
  const std::string small = uploads.put({7}, "main").value();
  ASSERT_TRUE(uploads.open(ByteUploads::kMaxBodyBytes, "main"));
  auto arriving = uploads.begin("main");
  ASSERT_TRUE(arriving);
  ASSERT_EQ(arriving.value().grow(ByteUploads::kMaxBodyBytes - 2), std::nullopt);
  EXPECT_EQ(uploads.open(2, "main").error(), uploads_full_text());
  ASSERT_TRUE(uploads.open(1, "main"));
  EXPECT_EQ(uploads.take(small, "main").value(), std::vector<uint8_t>{7});

  ByteUploads counted;
  for (size_t i = 0; i < ByteUploads::kMaxPending; ++i) ASSERT_TRUE(counted.open(0, "main"));
  EXPECT_EQ(counted.open(0, "main").error(), uploads_full_text());
}

// A window's unfinished bodies go with its page; finished ones wait for
// their call, and an unfinished one idle for 120 s is dropped by expire().
TEST(ByteUploads, UnfinishedBodiesGoWithTheirPageOrWhenIdle) {
  ByteUploads uploads;
  const auto start = Clock::now();
  const std::string mine = uploads.open(2, "main", start).value();
  const std::string done = uploads.open(1, "main", start).value();
  ASSERT_TRUE(send_piece(uploads, done, "main", 0, {9}, start));
  const std::string other = uploads.open(2, "tool-echo", start).value();
  uploads.drop_unfinished("main");
  EXPECT_FALSE(uploads.begin_piece(mine, "main", 0, start));
  EXPECT_EQ(uploads.pending_count(), 2u);
  EXPECT_EQ(uploads.pending_bytes(), 3u);
  EXPECT_EQ(uploads.take(done, "main", start).value(), std::vector<uint8_t>{9});

  // A piece keeps a body alive; idle past the limit it is dropped.
  const auto later = start + std::chrono::seconds(100);
  ASSERT_TRUE(send_piece(uploads, other, "tool-echo", 0, {1}, later));
  EXPECT_EQ(uploads.expire(later + ByteUploads::kMaxAge), 1u);
  EXPECT_EQ(uploads.expire(later + ByteUploads::kMaxAge + std::chrono::seconds(1)), 0u);
  EXPECT_FALSE(uploads.begin_piece(other, "tool-echo", 1, later));
  EXPECT_EQ(uploads.pending_bytes(), 0u);
}

// A token is taken only by a call of the window that posted its bytes,
// whether they came whole or in pieces. Another window's call is refused
// with the same text as an unknown token and takes nothing: the owner's
// call still gets them.
TEST(ByteUploads, ATokenIsTakenOnlyByTheWindowThatPostedIt) {
  struct Case {
    const char* what;
    std::string (*post)(ByteUploads&);
  };
  const Case cases[] = {
      {"sent whole", [](ByteUploads& u) { return u.put({4, 2}, "tool-echo").value(); }},
      {"sent in pieces",
       [](ByteUploads& u) {
         const std::string token = u.open(2, "tool-echo").value();
         EXPECT_TRUE(send_piece(u, token, "tool-echo", 0, {4, 2}));
         return token;
       }},
  };
  for (const Case& c : cases) {
    ByteUploads uploads;
    const std::string token = c.post(uploads);
    for (const std::string stranger : {"main", "tool-other", "", "tool-echo "}) {
      auto taken = uploads.take(token, stranger);
      ASSERT_FALSE(taken) << c.what << " by " << stranger;
      EXPECT_EQ(taken.error(), upload_missing_text()) << c.what;
    }
    EXPECT_EQ(uploads.pending_count(), 1u) << c.what;
    EXPECT_EQ(uploads.take(token, "tool-echo").value(), (std::vector<uint8_t>{4, 2})) << c.what;
    EXPECT_EQ(uploads.pending_bytes(), 0u) << c.what;
  }
  // A body nobody owns is taken by nobody.
  ByteUploads uploads;
  const std::string orphan = uploads.put({1}, "").value();
  EXPECT_FALSE(uploads.take(orphan, ""));
}

TEST(ByteUploads, TokensDoNotRepeat) {
  ByteUploads uploads;
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string token = uploads.put({}, "main").value();
    EXPECT_TRUE(seen.insert(token).second);
    ASSERT_TRUE(uploads.take(token, "main"));
  }
}

}  // namespace
}  // namespace qavo::platform

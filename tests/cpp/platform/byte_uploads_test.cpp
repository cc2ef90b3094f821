// Byte buffers posted ahead of a call: taken once, and held to their limits
// (one body's size, the pending total, their number, their age) without
// ever dropping another buffer to make room.

#include <gtest/gtest.h>

#include <set>

#include "platform/byte_uploads.hpp"

namespace qavo::platform {
namespace {

using Clock = ByteUploads::Clock;
constexpr size_t MiB = size_t{1} << 20;

TEST(ByteUploads, ABufferIsTakenOnceByItsToken) {
  ByteUploads uploads;
  const std::string a = uploads.put({1, 2, 3}).value();
  const std::string b = uploads.put({}).value();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(uploads.pending_bytes(), 3u);
  EXPECT_EQ(uploads.take(a).value(), (std::vector<uint8_t>{1, 2, 3}));
  auto again = uploads.take(a);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), upload_missing_text());
  EXPECT_EQ(uploads.take(b).value(), std::vector<uint8_t>{});
  EXPECT_FALSE(uploads.take("not a token"));
  EXPECT_FALSE(uploads.take(""));
  EXPECT_EQ(uploads.pending_bytes(), 0u);
  EXPECT_EQ(uploads.pending_count(), 0u);
}

// A body is counted while it arrives: the chunk that would pass 256 MiB is
// refused and nothing of it is counted.
TEST(ByteUploads, ABodyBeyondItsLimitIsRefusedWhileItArrives) {
  ByteUploads uploads;
  auto incoming = uploads.begin();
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
  const std::string small = uploads.put({7, 8}).value();
  auto first = uploads.begin();
  auto second = uploads.begin();
  ASSERT_TRUE(first && second);
  ASSERT_EQ(first.value().grow(ByteUploads::kMaxBodyBytes), std::nullopt);
  ASSERT_EQ(second.value().grow(ByteUploads::kMaxBodyBytes - 2), std::nullopt);
  auto third = uploads.begin();
  ASSERT_TRUE(third);
  EXPECT_EQ(third.value().grow(1), uploads_full_text());
  EXPECT_EQ(uploads.put({1}).error(), uploads_full_text());
  EXPECT_EQ(uploads.pending_bytes(), ByteUploads::kMaxPendingBytes);
  EXPECT_EQ(uploads.take(small).value(), (std::vector<uint8_t>{7, 8}));
  // Taking the small one made room for exactly its two bytes.
  EXPECT_EQ(third.value().grow(2), std::nullopt);
  EXPECT_EQ(third.value().grow(1), uploads_full_text());
}

TEST(ByteUploads, AtMost256ArePending) {
  ByteUploads uploads;
  std::vector<std::string> tokens;
  for (size_t i = 0; i + 1 < ByteUploads::kMaxPending; ++i) tokens.push_back(uploads.put({}).value());
  auto arriving = uploads.begin();  // a body still arriving counts too
  ASSERT_TRUE(arriving);
  EXPECT_EQ(uploads.begin().error(), uploads_full_text());
  EXPECT_EQ(uploads.put({1}).error(), uploads_full_text());
  ASSERT_TRUE(uploads.take(tokens.back()));
  EXPECT_TRUE(uploads.put({1}));
  EXPECT_EQ(uploads.pending_count(), ByteUploads::kMaxPending);
}

TEST(ByteUploads, AStaleTokenIsRefusedWhenTakenAndDroppedByExpire) {
  ByteUploads uploads;
  const auto start = Clock::now();
  const auto late = start + ByteUploads::kMaxAge + std::chrono::seconds(1);
  const std::string old = uploads.put({9}, start).value();
  const std::string older = uploads.put({6}, start).value();
  const std::string fresh = uploads.put({8}, start + std::chrono::seconds(30)).value();

  auto taken = uploads.take(old, late);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), upload_missing_text());
  EXPECT_FALSE(uploads.take(old, start));  // gone, not only refused

  EXPECT_EQ(uploads.expire(late), 1u);
  EXPECT_EQ(uploads.pending_bytes(), 1u);
  EXPECT_FALSE(uploads.take(older, start));
  EXPECT_EQ(uploads.take(fresh, late).value(), std::vector<uint8_t>{8});
}

TEST(ByteUploads, TokensDoNotRepeat) {
  ByteUploads uploads;
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string token = uploads.put({}).value();
    EXPECT_TRUE(seen.insert(token).second);
    ASSERT_TRUE(uploads.take(token));
  }
}

}  // namespace
}  // namespace qavo::platform

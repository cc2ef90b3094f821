// Byte buffers posted ahead of a call: taken once, dropped when stale or when
// unclaimed buffers would pass the memory cap.

#include <gtest/gtest.h>

#include <set>

#include "platform/byte_uploads.hpp"

namespace qavo::platform {
namespace {

using Clock = ByteUploads::Clock;

TEST(ByteUploads, ABufferIsTakenOnceByItsToken) {
  ByteUploads uploads;
  const std::string a = uploads.put({1, 2, 3});
  const std::string b = uploads.put({});
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(uploads.pending_bytes(), 3u);
  EXPECT_EQ(uploads.take(a), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(uploads.take(a), std::nullopt);
  EXPECT_EQ(uploads.take(b), std::vector<uint8_t>{});
  EXPECT_EQ(uploads.take("not a token"), std::nullopt);
  EXPECT_EQ(uploads.take(""), std::nullopt);
  EXPECT_EQ(uploads.pending_bytes(), 0u);
}

TEST(ByteUploads, StaleBuffersGoWhenTheNextArrives) {
  ByteUploads uploads;
  const auto start = Clock::now();
  const std::string old = uploads.put({9}, start);
  const std::string fresh = uploads.put({8}, start + ByteUploads::kMaxAge - std::chrono::seconds(1));
  const std::string later = uploads.put({7}, start + ByteUploads::kMaxAge + std::chrono::seconds(1));
  EXPECT_EQ(uploads.take(old), std::nullopt);
  EXPECT_EQ(uploads.take(fresh), std::vector<uint8_t>{8});
  EXPECT_EQ(uploads.take(later), std::vector<uint8_t>{7});
}

TEST(ByteUploads, TheOldestGoWhenTheCapWouldBePassed) {
  ByteUploads uploads;
  const size_t third = ByteUploads::kMaxPendingBytes / 3 + 1;
  const std::string first = uploads.put(std::vector<uint8_t>(third, 1));
  const std::string second = uploads.put(std::vector<uint8_t>(third, 2));
  const std::string third_token = uploads.put(std::vector<uint8_t>(third, 3));  // would pass the cap
  EXPECT_LE(uploads.pending_bytes(), ByteUploads::kMaxPendingBytes);
  EXPECT_EQ(uploads.take(first), std::nullopt);
  ASSERT_TRUE(uploads.take(second));
  ASSERT_TRUE(uploads.take(third_token));
}

TEST(ByteUploads, TokensDoNotRepeat) {
  ByteUploads uploads;
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(seen.insert(uploads.put({})).second);
}

}  // namespace
}  // namespace qavo::platform

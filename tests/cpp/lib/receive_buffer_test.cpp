#include "lib/receive_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "lib/dispatch.hpp"

namespace qavo {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

bool all_zero(const std::vector<uint8_t>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// The kept memory is process-wide: each test starts from the warmed buffer
// and gives back what it took.
TEST(ReceiveBuffer, KeptMemoryIsHandedOutAgainZeroFilled) {
  warm_receive_buffer();
  ASSERT_EQ(kept_receive_capacity(), kKeptReceiveBytes);

  std::vector<uint8_t> first = receive_buffer(10 * kMiB);
  ASSERT_EQ(first.size(), 10 * kMiB);
  EXPECT_EQ(first.capacity(), kKeptReceiveBytes);
  EXPECT_EQ(kept_receive_capacity(), 0u);  // one holder at a time
  const uint8_t* memory = first.data();
  std::fill(first.begin(), first.end(), uint8_t{0xAB});
  keep_receive_buffer(std::move(first));
  EXPECT_EQ(kept_receive_capacity(), kKeptReceiveBytes);

  // Larger than the last use: the bytes of the earlier upload are gone too.
  std::vector<uint8_t> second = receive_buffer(12 * kMiB);
  EXPECT_EQ(second.data(), memory);
  EXPECT_EQ(second.size(), 12 * kMiB);
  EXPECT_TRUE(all_zero(second));
  keep_receive_buffer(std::move(second));
}

TEST(ReceiveBuffer, KeepsOneBufferOfUsefulSize) {
  warm_receive_buffer();
  std::vector<uint8_t> held = receive_buffer(2 * kMiB);
  ASSERT_EQ(kept_receive_capacity(), 0u);

  // Small requests never take the kept buffer; too large ones get fresh memory.
  keep_receive_buffer(std::vector<uint8_t>(4 * kMiB));
  ASSERT_EQ(kept_receive_capacity(), 4 * kMiB);
  EXPECT_EQ(receive_buffer(1000).size(), 1000u);
  EXPECT_TRUE(all_zero(receive_buffer(5 * kMiB)));
  EXPECT_EQ(kept_receive_capacity(), 4 * kMiB);

  struct Case {
    size_t bytes;
    size_t keptAfter;
  };
  const Case cases[] = {
      {kMiB / 2, 4 * kMiB},                  // too small to be worth keeping
      {kKeptReceiveBytes + kMiB, 4 * kMiB},  // too large to hold on to
      {3 * kMiB, 4 * kMiB},                  // smaller than the one kept
      {8 * kMiB, 8 * kMiB},                  // a larger one replaces it
  };
  for (const Case& c : cases) {
    keep_receive_buffer(std::vector<uint8_t>(c.bytes));
    EXPECT_EQ(kept_receive_capacity(), c.keptAfter) << c.bytes;
  }
  keep_receive_buffer(std::move(held));
  EXPECT_EQ(kept_receive_capacity(), kKeptReceiveBytes);
}

TEST(ReceiveBuffer, AByteArgumentGivesItsMemoryBackWhenTheCallIsDone) {
  warm_receive_buffer();
  std::vector<uint8_t> bytes = receive_buffer(10 * kMiB);
  const uint8_t* memory = bytes.data();
  {
    std::vector<BinaryArg> args;
    args.emplace_back("bytes", std::move(bytes));
    args.reserve(8);  // moved, not given back
    EXPECT_EQ(kept_receive_capacity(), 0u);
    EXPECT_EQ(args.front().bytes.data(), memory);
  }
  EXPECT_EQ(kept_receive_capacity(), kKeptReceiveBytes);
  EXPECT_EQ(receive_buffer(10 * kMiB).data(), memory);
  warm_receive_buffer();
}

}  // namespace
}  // namespace qavo

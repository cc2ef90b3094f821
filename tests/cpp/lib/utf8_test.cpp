#include "lib/utf8.hpp"

#include <gtest/gtest.h>

namespace {

struct Utf8Case {
  std::string bytes;
  size_t firstInvalid;
  std::string lossy;
};

TEST(Utf8, FirstInvalidAndLossyTable) {
  const size_t none = std::string_view::npos;
  const std::string r = "\xEF\xBF\xBD";
  const Utf8Case cases[] = {
      {"", none, ""},
      {std::string("a\0b", 3), none, std::string("a\0b", 3)},  // NUL is text
      {"价格", none, "价格"},
      {"\xF0\x9F\x98\x80", none, "\xF0\x9F\x98\x80"},           // 4-byte sequence
      {"a\xFF" "b", 1, "a" + r + "b"},                          // byte that starts nothing
      {"\xC0\xAF", 0, r + r},                                   // overlong lead
      {"\xED\xA0\x80", 0, r + r + r},                           // surrogate
      {"\xE4\xBB", 0, r},                                       // cut short: one replacement
      {"\xE4\xBB" "x", 0, r + "x"},
      {"ok\xF4\x90\x80\x80", 2, "ok" + r + r + r + r},          // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qavo::first_invalid_utf8(c.bytes), c.firstInvalid) << testing::PrintToString(c.bytes);
    EXPECT_EQ(qavo::utf8_lossy(c.bytes), c.lossy) << testing::PrintToString(c.bytes);
  }
}

}  // namespace

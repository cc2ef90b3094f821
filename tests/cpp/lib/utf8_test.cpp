#include "lib/utf8.hpp"
#include "lib/json.hpp"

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

// The body of a provider reply as the page receives it: the lossy text as JSON
// string content, and its size counted from pieces as they arrive. Pieces of
// one byte cut every sequence: on the way its least size never passes the
// final one, and at the end a cut one counts as its U+FFFD.
TEST(Utf8, JsonStringContentAndItsSizeFromPieces) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"plain 价格", "plain 价格"},
      {std::string("\x01\x1f\0\x7f", 4), "\\u0001\\u001f\\u0000\x7f"},
      {"\"\\\b\f\n\r\t/", "\\\"\\\\\\b\\f\\n\\r\\t/"},
      {"a\xFF\x01", "a" + r + "\\u0001"},
      {"\xE4\xBB\x01", r + "\\u0001"},          // a sequence broken by a control byte
      {"\xF0\x9F\x98\x80\xF0\x9F", "\xF0\x9F\x98\x80" + r},  // whole, then cut at the end
      {"\xED\xA0\x80", r + r + r},
      {"\xDF\xBE", "\xDF\xBE"},            // a two-byte sequence is smaller whole than cut
      {"\xDF\xBE\xDF", "\xDF\xBE" + r},
  };
  for (const auto& [bytes, expected] : cases) {
    std::string content;
    qavo::append_json_string_content(content, bytes);
    EXPECT_EQ(content, expected) << testing::PrintToString(bytes);
    EXPECT_EQ(qavo::Json::parse("\"" + content + "\"").get<std::string>(), qavo::utf8_lossy(bytes));
    qavo::JsonStringSize whole, bytewise;
    whole.add(bytes);
    for (char c : bytes) {
      bytewise.add(std::string_view(&c, 1));
      EXPECT_LE(bytewise.at_least(), content.size()) << testing::PrintToString(bytes);
    }
    EXPECT_EQ(whole.total(), content.size()) << testing::PrintToString(bytes);
    EXPECT_EQ(bytewise.total(), content.size()) << testing::PrintToString(bytes);
  }
}

}  // namespace

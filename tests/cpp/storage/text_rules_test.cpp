/*
 * Runs one table of strings through trim_unicode, count_code_points and lower_unicode, so each row
 * pins down all three helpers on the same text, blanks and malformed bytes included.
 */
#include <gtest/gtest.h>

#include "storage/sqlite_support.hpp"

namespace qavo::storage {
namespace {

TEST(TextRules, TrimCountAndLowerWorkOnCodePoints) {
  struct Case {
    std::string text;
    std::string trimmed;
    size_t code_points;
    std::string lowered;
  };
  // The count is taken on the untrimmed text: 保温杯 between two blanks gives 5, though trimming
  // leaves three.
  const Case cases[] = {
      {"", "", 0, ""},
      {" \t\n", "", 3, " \t\n"},
      {"\u3000保温杯\u00a0", "保温杯", 5, "\u3000保温杯\u00a0"},
      {" A b ", "A b", 5, " a b "},
      {"ÄBC Ω", "ÄBC Ω", 5, "äbc ω"},
      {"\u2003x\u2028", "x", 3, "\u2003x\u2028"},
      // Bytes that are not UTF-8 are kept as they are.
      {"\xff A\xc3", "\xff A\xc3", 4, "\xff a\xc3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trim_unicode(c.text), c.trimmed);
    EXPECT_EQ(count_code_points(c.text), c.code_points);
    EXPECT_EQ(lower_unicode(c.text), c.lowered);
  }
}

}  // namespace
}  // namespace qavo::storage

// What the host's dialog shows of a page's alert() or confirm() text.

#include "platform/page_dialogs.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <string>

namespace qavo::platform {
namespace {

std::string repeat(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Counted in characters: Chinese text is cut where ASCII text of the same
// length is, never inside a character.
TEST(PageDialogs, AMessageIsShownWholeUpTo2000CharactersElseCut) {
  const size_t limit = static_cast<size_t>(kMaxDialogMessageLength);
  struct Case {
    const char* what;
    std::string message;
    std::string shown;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"short", "确定删除这个 Agent 吗？\n删除后不可恢复。", "确定删除这个 Agent 吗？\n删除后不可恢复。"},
      {"2000 ASCII", std::string(limit, 'x'), std::string(limit, 'x')},
      {"2001 ASCII", std::string(limit + 1, 'x'), std::string(limit, 'x') + "…"},
      {"2000 Chinese", repeat("删", limit), repeat("删", limit)},
      {"2001 Chinese", repeat("删", limit + 1), repeat("删", limit) + "…"},
      {"16 MiB", std::string(size_t{16} << 20, 'y'), std::string(limit, 'y') + "…"},
      {"broken UTF-8", "ok\xFF", "ok\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    const std::string shown = dialog_message_text(c.message.c_str());
    EXPECT_EQ(shown, c.shown) << c.what;
    EXPECT_TRUE(g_utf8_validate(shown.c_str(), -1, nullptr)) << c.what;
  }
  EXPECT_EQ(dialog_message_text(nullptr), "");
}

}  // namespace
}  // namespace qavo::platform

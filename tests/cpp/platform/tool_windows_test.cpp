/*
 * Opening, listing and closing tool windows is run against an in-memory window host, and the tests
 * then read what that host recorded. An open request has its id trimmed and checked and its title
 * measured before any window is touched; it then creates or focuses the window labelled "tool-"
 * plus the id and sends an event to "main". The commands reach the host through an AppHandle,
 * while the page-load and close hooks take it directly. The host's windows map is the shared
 * state: tests fill it to stage open windows, and creation adds to it.
 */
#include "lib/tool_windows.hpp"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "lib/window_ops.hpp"

using namespace qavo;

namespace {

// Records every request; posted tasks run at once (or on a helper thread
// when `asyncMain` is set, like the real loop).
class FakeWindows : public WindowOps {
 public:
  struct Emitted {
    std::string label, event;
    OrderedJson payload;
  };

  // The task has finished when this returns, so tests can read the records straight after a
  // command.
  void post_to_main(std::function<void()> task) override { task(); }
  std::vector<std::string> window_labels() override {
    // A std::map walks its keys in sorted order, which fixes the order the list and close tests
    // expect.
    std::vector<std::string> labels;
    for (auto& [label, title] : windows) labels.push_back(label);
    return labels;
  }
  bool has_window(const std::string& label) override { return windows.count(label) != 0; }
  std::optional<std::string> window_title(const std::string& label) override {
    // The count check also keeps operator[] below from adding an entry for an unknown label. The
    // flag stands for a window that exists but whose title can't be read.
    if (unreadableTitle || !windows.count(label)) return std::nullopt;
    return windows[label];
  }
  void unminimize_show_focus(const std::string& label) override { focused.push_back(label); }
  std::optional<std::string> create_window(const std::string& label, const std::string& page,
                                           const std::string& title) override {
    // A refusal returns before either map is written. In this interface a string is the error and
    // nullopt means success.
    if (refuse) return std::string("refused by the host");
    windows[label] = title;
    pages[label] = page;
    return std::nullopt;
  }
  // Only the request is noted; the window stays in the map, so later calls still find it.
  void request_close(const std::string& label) override { closeRequests.push_back(label); }
  void emit_to(const std::string& label, const std::string& event, const OrderedJson& payload) override {
    emitted.push_back({label, event, payload});
  }
  std::optional<WindowMetrics> metrics(const std::string&) override { return std::nullopt; }

  // The main window is there from the start, so a size of 1 means no tool window was created.
  std::map<std::string, std::string> windows{{"main", "QAVO verar"}};
  std::map<std::string, std::string> pages;
  std::vector<std::string> focused, closeRequests;
  std::vector<Emitted> emitted;
  bool refuse = false;
  bool unreadableTitle = false;
};

// Each test gets a new fixture, so its records start empty.
class ToolWindowsTest : public ::testing::Test {
 protected:
  FakeWindows fake;
  // Holds a pointer to the member above.
  AppHandle app{&fake, nullptr, nullptr};
};

TEST_F(ToolWindowsTest, OpensTrimmedIdAndReportsToMain) {
  // ASCII spaces, a tab and a full-width space around the id
  auto result = tool_windows::open_tool_window(app, " \t\u3000roi-calculator  ", "利润计算");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(fake.windows.at("tool-roi-calculator"), "利润计算");
  EXPECT_EQ(fake.pages.at("tool-roi-calculator"), "index.html?toolId=roi-calculator");
  ASSERT_EQ(fake.emitted.size(), 1u);
  // The event goes to the main window, not to the one just opened.
  EXPECT_EQ(fake.emitted[0].label, "main");
  EXPECT_EQ(fake.emitted[0].event, "tool-window-opened");
  EXPECT_EQ(dump_compact(fake.emitted[0].payload),
            R"({"toolId":"roi-calculator","label":"tool-roi-calculator","title":"利润计算"})");
}

TEST_F(ToolWindowsTest, RefusesInvalidIdsWithoutSideEffects) {
  // The first three are empty once trimmed. The others hold a character outside the accepted set,
  // a byte that isn't valid UTF-8, or more than 128 characters.
  const std::vector<std::string> ids = {"",    "   ",  "\u3000", "a b",  "a.b", "a/b", "工具", "caf\xC3\xA9",
                                       "x\xFF", std::string(129, 'a'), std::string(100000, 'a')};
  for (const std::string& id : ids) {
    auto result = tool_windows::open_tool_window(app, id, "t");
    ASSERT_FALSE(result.ok()) << id;
    EXPECT_EQ(result.error(), "工具 ID 不合法。");
  }
  EXPECT_EQ(fake.windows.size(), 1u);
  EXPECT_TRUE(fake.emitted.empty());
}

TEST_F(ToolWindowsTest, IdOf128CharactersIsTheLongestAccepted) {
  const std::string id(128, 'a');
  // Length is measured after trimming: 131 characters are passed in and 128 remain.
  ASSERT_TRUE(tool_windows::open_tool_window(app, "  " + id + " ", "t").ok());
  EXPECT_EQ(fake.windows.count("tool-" + id), 1u);
}

// A title is counted in characters, not bytes: 256 Chinese characters pass
// like 256 ASCII ones. A longer one is refused before any window is touched,
// an open one included.
TEST_F(ToolWindowsTest, TitlesOfAtMost256CharactersAreAccepted) {
  // This character takes three bytes in UTF-8, so the string is 768 bytes long and a limit counted
  // in bytes would refuse it.
  std::string chinese256;
  for (int i = 0; i < 256; ++i) chinese256 += "利";
  struct Case {
    const char* what;
    std::string title;
    bool accepted;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"256 ASCII", std::string(256, 't'), true},
      {"256 Chinese", chinese256, true},
      {"257 ASCII", std::string(257, 't'), false},
      {"257 Chinese", chinese256 + "润", false},
      {"16 MiB", std::string(size_t{16} << 20, 't'), false},
  };
  for (const auto& c : cases) {
    // "fresh" leads to creating a window and "open" to focusing the one staged below, so both
    // paths meet the same title limit.
    for (const char* id : {"fresh", "open"}) {
      FakeWindows windows;
      windows.windows["tool-open"] = "已打开";
      AppHandle handle{&windows, nullptr, nullptr};
      auto result = tool_windows::open_tool_window(handle, id, c.title);
      EXPECT_EQ(result.ok(), c.accepted) << c.what << " " << id;
      if (c.accepted) {
        ASSERT_EQ(windows.emitted.size(), 1u) << c.what;
        EXPECT_EQ(windows.emitted[0].payload["title"], c.title) << c.what;
        continue;
      }
      EXPECT_EQ(result.error(), "工具窗口标题过长：最多 256 个字符。") << c.what;
      // Two are main and the staged window: nothing was added.
      EXPECT_EQ(windows.windows.size(), 2u) << c.what << " " << id;
      EXPECT_TRUE(windows.focused.empty()) << c.what;
      EXPECT_TRUE(windows.emitted.empty()) << c.what;
    }
  }
}

TEST_F(ToolWindowsTest, ReopenFocusesAndKeepsTitle) {
  ASSERT_TRUE(tool_windows::open_tool_window(app, "a_1", "first").ok());
  ASSERT_TRUE(tool_windows::open_tool_window(app, "a_1", "second").ok());
  // The open window keeps its first title, while the second event carries the title of the second
  // request.
  EXPECT_EQ(fake.windows.at("tool-a_1"), "first");
  // One entry: the first call created the window and asked for no focus, the second only focused
  // it.
  EXPECT_EQ(fake.focused, std::vector<std::string>{"tool-a_1"});
  ASSERT_EQ(fake.emitted.size(), 2u);
  EXPECT_EQ(fake.emitted[1].payload["title"], "second");
}

TEST_F(ToolWindowsTest, HostRefusalIsTheErrorAndNothingIsEmitted) {
  fake.refuse = true;
  auto result = tool_windows::open_tool_window(app, "x", "t");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "refused by the host");
  EXPECT_TRUE(fake.emitted.empty());
}

TEST_F(ToolWindowsTest, OpenFromWorkerWaitsForTheMainThreadWork) {
  struct Threaded : FakeWindows {
    // The task runs on another thread, and join holds this call until it is done.
    void post_to_main(std::function<void()> task) override { std::thread(std::move(task)).join(); }
  } threaded;
  AppHandle handle{&threaded, nullptr, nullptr};
  ASSERT_TRUE(tool_windows::open_tool_window(handle, "w", "t").ok());
  EXPECT_TRUE(threaded.windows.count("tool-w"));

  struct Dropping : FakeWindows {
    // The task is destroyed without having run; opening must then return an error instead of
    // waiting for a result that can't come.
    void post_to_main(std::function<void()>) override {}  // the loop has ended
  } dropping;
  AppHandle gone{&dropping, nullptr, nullptr};
  EXPECT_FALSE(tool_windows::open_tool_window(gone, "w", "t").ok());
}

TEST_F(ToolWindowsTest, ListsOnlyToolWindows) {
  // A label that is just the prefix is listed with an empty toolId, while "toolbox" lacks the
  // hyphen and is left out.
  fake.windows["tool-"] = "";
  fake.windows["tool-b"] = "B";
  fake.windows["toolbox"] = "not a tool window";
  auto list = tool_windows::list_open_tool_windows(app).value();
  EXPECT_EQ(dump_compact(list),
            R"([{"toolId":"","label":"tool-","title":""},{"toolId":"b","label":"tool-b","title":"B"}])");
  fake.unreadableTitle = true;
  // An unreadable title becomes an empty string and the window stays in the list; entry 1 is
  // tool-b.
  EXPECT_EQ(tool_windows::list_open_tool_windows(app).value()[1]["title"], "");

  // A handle with no window host gives an empty list, not an error.
  AppHandle none{};
  EXPECT_EQ(dump_compact(tool_windows::list_open_tool_windows(none).value()), "[]");
}

TEST_F(ToolWindowsTest, CloseCommandsPostRequests) {
  fake.windows["tool-a"] = "A";
  fake.windows["tool-b"] = "B";
  ASSERT_TRUE(tool_windows::close_tool_windows(app).value());
  EXPECT_EQ(fake.closeRequests, (std::vector<std::string>{"tool-a", "tool-b"}));

  fake.closeRequests.clear();
  ASSERT_TRUE(tool_windows::close_current_window(app, CallingWindow{"tool-a"}).value());
  EXPECT_EQ(fake.closeRequests, std::vector<std::string>{"tool-a"});
  // A label with no window behind it is an error.
  EXPECT_FALSE(tool_windows::close_current_window(app, CallingWindow{"gone"}).ok());
}

TEST_F(ToolWindowsTest, PageLoadHookReportsToolWindowsOnly) {
  // The last argument picks the event: false gives "started", true gives "finished". The call for
  // main adds nothing, so three calls leave two events.
  tool_windows::on_tool_window_page_load(fake, "main", "qavo://localhost/index.html", false);
  tool_windows::on_tool_window_page_load(fake, "tool-x", "qavo://localhost/index.html?toolId=x", false);
  tool_windows::on_tool_window_page_load(fake, "tool-x", "qavo://localhost/index.html?toolId=x", true);
  ASSERT_EQ(fake.emitted.size(), 2u);
  EXPECT_EQ(fake.emitted[0].event, "tool-window-page-load");
  EXPECT_EQ(dump_compact(fake.emitted[0].payload),
            R"({"toolId":"x","label":"tool-x","url":"qavo://localhost/index.html?toolId=x","event":"started"})");
  EXPECT_EQ(fake.emitted[1].payload["event"], "finished");
}

TEST_F(ToolWindowsTest, CloseHook) {
  fake.windows["tool-a"] = "Tool A";
  fake.windows["tool-b"] = "Tool B";
  fake.windows["other"] = "x";

  tool_windows::on_window_close_requested(fake, "tool-a");
  ASSERT_EQ(fake.emitted.size(), 1u);
  EXPECT_EQ(fake.emitted[0].event, "tool-window-closed");
  EXPECT_EQ(dump_compact(fake.emitted[0].payload), R"({"toolId":"a","label":"tool-a","title":"Tool A"})");
  // The hook only reports the closing; it doesn't ask for another close of the same window.
  EXPECT_TRUE(fake.closeRequests.empty());

  tool_windows::on_window_close_requested(fake, "other");
  EXPECT_EQ(fake.emitted.size(), 1u);
  EXPECT_TRUE(fake.closeRequests.empty());

  // Closing main asks every tool window, and not main itself.
  tool_windows::on_window_close_requested(fake, "main");
  // tool-a is asked too, although its close was reported above, because the fake still holds it.
  EXPECT_EQ(fake.closeRequests, (std::vector<std::string>{"tool-a", "tool-b"}));
}

}  // namespace

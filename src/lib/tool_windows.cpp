/*
 * Opens, lists and closes tool windows, and reports their life to the main window as events. A
 * window's label is the only record of its tool: it is built from the prefix and the id, and the
 * id is cut out of it again, so no table of open tools is kept here. Opening checks its input on
 * the calling thread, then does the window work on the main thread and waits for the outcome.
 */
#include "lib/tool_windows.hpp"

#include <future>
#include <memory>
#include <optional>

#include "lib/utf8.hpp"
#include "lib/window_ops.hpp"

namespace qavo::tool_windows {

namespace {

// Its length is written out as substr(5) where ids are cut from labels, so "tool-ocr" gives "ocr";
// change them together.
constexpr const char* kLabelPrefix = "tool-";
constexpr const char* kMainLabel = "main";
constexpr const char* kNoDesktop = "desktop windows are not available";

// Unicode White_Space, the set trimmed from both ends of a tool id.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes one UTF-8 sequence at `i`; nullopt for a broken one (never white space).
std::optional<char32_t> decode_at(const std::string& s, std::size_t i, std::size_t& length) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    length = 1;
    return b0;
  }
  int extra = (b0 & 0xE0) == 0xC0 ? 1 : (b0 & 0xF0) == 0xE0 ? 2 : (b0 & 0xF8) == 0xF0 ? 3 : -1;
  // The last byte needed is at i + extra, so it must lie inside the string.
  if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size()) {
    length = 1;
    return std::nullopt;
  }
  // Keeps the payload bits of the lead byte: five, four or three for one, two or three further
  // bytes. E3 80 80 starts with 3 and ends as 0x3000, an ideographic space.
  char32_t c = b0 & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      length = 1;
      return std::nullopt;
    }
    c = (c << 6) | (b & 0x3F);
  }
  length = static_cast<std::size_t>(extra) + 1;
  return c;
}

// A broken byte counts as text and stays, so the id check that follows refuses it.
std::string trim_white_space(const std::string& text) {
  // Walk code points, remembering where the last non-space one ends.
  std::size_t begin = text.size();
  std::size_t end = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length = 1;
    auto c = decode_at(text, i, length);
    if (!c || !is_white_space(*c)) {
      if (begin == text.size()) begin = i;
      end = i + length;
    }
    i += length;
  }
  // Text of white space only leaves begin at the size and end at 0. For " a b " they are 1 and 4,
  // which gives "a b".
  if (begin >= end) return {};
  return text.substr(begin, end - begin);
}

// Ids and the labels made of them stay short: both end up in events, page
// addresses and every listing a page renders.
constexpr std::size_t kMaxToolIdLength = 128;

// These ASCII characters need no escaping in the label or the page address, where the id is
// inserted as it is.
bool is_valid_tool_id(const std::string& id) {
  if (id.empty() || id.size() > kMaxToolIdLength) return false;
  for (char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

OrderedJson tool_window_info(const std::string& toolId, const std::string& label, const std::string& title) {
  OrderedJson info = OrderedJson::object();
  info["toolId"] = toolId;
  info["label"] = label;
  info["title"] = title;
  return info;
}

// The listing form: title read from the host, "" when it cannot be read.
std::optional<OrderedJson> tool_id_from_label(WindowOps& windows, const std::string& label) {
  if (!is_tool_window_label(label)) return std::nullopt;
  auto title = windows.window_title(label);
  return tool_window_info(label.substr(5), label, title.value_or(""));
}

void close_every_tool_window(WindowOps& windows) {
  for (const auto& label : windows.window_labels()) {
    if (is_tool_window_label(label)) windows.request_close(label);
  }
}

// The window work of open_tool_window, on the main thread.
Result<bool> open_on_main(WindowOps& windows, const std::string& toolId, const std::string& title) {
  const std::string label = kLabelPrefix + toolId;
  // A tool has at most one window: opening it again brings that window forward, and
  // "tool-window-opened" is sent in both cases.
  if (windows.has_window(label)) {
    windows.unminimize_show_focus(label);
  } else if (auto refused = windows.create_window(label, "index.html?toolId=" + toolId, title)) {
    return fail(*refused);
  }
  windows.emit_to(kMainLabel, "tool-window-opened", tool_window_info(toolId, label, title));
  return true;
}

}  // namespace

bool is_tool_window_label(const std::string& label) { return label.rfind(kLabelPrefix, 0) == 0; }

Result<bool> open_tool_window(const AppHandle& app, const std::string& toolId, const std::string& title) {
  const std::string id = trim_white_space(toolId);
  if (!is_valid_tool_id(id)) return fail("工具 ID 不合法。");
  if (utf8_length(title) > kMaxWindowTextLength) return fail("工具窗口标题过长：最多 256 个字符。");
  // Comes after the input checks, so a bad id or title is reported even without a desktop.
  if (app.windows == nullptr) return fail(kNoDesktop);
  WindowOps& windows = *app.windows;
  // Posting from the main thread and then waiting would block the very thread that has to run the
  // task.
  if (windows.is_main_thread()) return open_on_main(windows, id, title);

  // The promise is kept by the task; a task dropped unrun (the loop has
  // ended) breaks it, which the worker sees instead of waiting forever.
  auto promise = std::make_shared<std::promise<Result<bool>>>();
  auto future = promise->get_future();
  windows.post_to_main([promise, &windows, id, title]() mutable {
    promise->set_value(open_on_main(windows, id, title));
  });
  // Leaves the task as the sole owner of the promise; with a reference kept here, dropping the
  // task would not break it and get() would never return.
  promise.reset();
  try {
    return future.get();
  } catch (const std::future_error&) {
    return fail(kNoDesktop);
  }
}

Result<OrderedJson> list_open_tool_windows(const AppHandle& app) {
  OrderedJson list = OrderedJson::array();
  if (app.windows == nullptr) return list;
  for (const auto& label : app.windows->window_labels()) {
    if (auto info = tool_id_from_label(*app.windows, label)) list.push_back(std::move(*info));
  }
  return list;
}

// True means the closes were requested, not that the windows are gone.
Result<bool> close_tool_windows(const AppHandle& app) {
  if (app.windows != nullptr) close_every_tool_window(*app.windows);
  return true;
}

Result<bool> close_current_window(const AppHandle& app, const CallingWindow& window) {
  if (app.windows == nullptr || !app.windows->has_window(window.label)) {
    return fail("cannot deliver the close request: window `" + window.label + "` is gone");
  }
  app.windows->request_close(window.label);
  return true;
}

void on_tool_window_page_load(WindowOps& windows, const std::string& label, const std::string& url, bool finished) {
  if (!is_tool_window_label(label)) return;
  OrderedJson event = OrderedJson::object();
  event["toolId"] = label.substr(5);
  event["label"] = label;
  event["url"] = url;
  event["event"] = finished ? "finished" : "started";
  windows.emit_to(kMainLabel, "tool-window-page-load", event);
}

void on_window_close_requested(WindowOps& windows, const std::string& label) {
  if (is_tool_window_label(label)) {
    // The label has just passed the test tool_id_from_label makes, so the optional holds a value.
    windows.emit_to(kMainLabel, "tool-window-closed", *tool_id_from_label(windows, label));
  } else if (label == kMainLabel) {
    close_every_tool_window(windows);
  }
}

}  // namespace qavo::tool_windows

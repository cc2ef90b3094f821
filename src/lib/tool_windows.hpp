#pragma once
// Bodies of the tool-window commands. open_tool_window runs on a worker and
// posts its window work to the main thread through WindowOps.

#include <string>

#include "lib/app_handle.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace qavo::tool_windows {

Result<bool> open_tool_window(const AppHandle& app, const std::string& toolId, const std::string& title);
Result<OrderedJson> list_open_tool_windows(const AppHandle& app);  // array of ToolWindowInfo, never an error
Result<bool> close_tool_windows(const AppHandle& app);             // never an error
Result<bool> close_current_window(const AppHandle& app, const CallingWindow& window);

// The two window hooks the desktop layer calls on the main thread.
// Page-load phases of a tool window reach "main" as "tool-window-page-load".
void on_tool_window_page_load(WindowOps& windows, const std::string& label, const std::string& url, bool finished);
// A close request on a tool window reports "tool-window-closed"; one on
// "main" asks every tool window to close. Never holds the close back.
void on_window_close_requested(WindowOps& windows, const std::string& label);

// The label rule: "tool-" followed by the tool id (possibly empty).
bool is_tool_window_label(const std::string& label);

}  // namespace qavo::tool_windows

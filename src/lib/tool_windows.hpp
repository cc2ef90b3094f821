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

}  // namespace qavo::tool_windows

// Placeholder bodies: these commands are registered with their real
// arguments but are not available yet.

#include "lib/tool_windows.hpp"

namespace qavo::tool_windows {

Result<bool> open_tool_window(const AppHandle& /*app*/, const std::string& /*toolId*/, const std::string& /*title*/) {
  return fail("命令 open_tool_window 暂不可用。");
}

Result<OrderedJson> list_open_tool_windows(const AppHandle& /*app*/) {
  return fail("命令 list_open_tool_windows 暂不可用。");
}

Result<bool> close_tool_windows(const AppHandle& /*app*/) {
  return fail("命令 close_tool_windows 暂不可用。");
}

Result<bool> close_current_window(const AppHandle& /*app*/, const CallingWindow& /*window*/) {
  return fail("命令 close_current_window 暂不可用。");
}

}  // namespace qavo::tool_windows

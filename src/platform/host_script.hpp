#pragma once
// The script installed at document start in every page of the page scheme:
// it defines window.__QAVO_HOST__ over the "qavo" script-message channel.

#include <string_view>

namespace qavo::platform {

// Name of the script-message handler the pages post to.
inline constexpr std::string_view kMessageHandlerName = "qavo";

std::string_view host_script();

}  // namespace qavo::platform

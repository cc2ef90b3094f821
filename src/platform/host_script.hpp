#pragma once
// The script installed at document start in every page of the page scheme:
// it defines window.__QAVO_HOST__ over the "qavo" script-message channel.

#include <string_view>

namespace qavo::platform {

// Name of the script-message handler the pages post to.
inline constexpr std::string_view kMessageHandlerName = "qavo";

std::string_view host_script();

// The script as one window's main frame gets it: every message it posts
// begins with `secret`, which no other frame of the page can read.
std::string host_script_for(std::string_view secret);

// A fresh secret for one window: random, in hex.
std::string new_page_secret();

}  // namespace qavo::platform

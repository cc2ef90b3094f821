#pragma once
// Full Unicode lower-casing (special casings and the final-sigma rule).

#include <string>
#include <string_view>

namespace qavo::files {

std::string unicode_lowercase(std::string_view text);

}  // namespace qavo::files

#pragma once
// Strict RFC 4648 base64 (standard alphabet, canonical padding, no
// whitespace); errors name the offending symbol the way users see them.

#include <cstdint>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace qavo::files {

Result<std::vector<uint8_t>> decode_base64_strict(std::string_view text);

}  // namespace qavo::files

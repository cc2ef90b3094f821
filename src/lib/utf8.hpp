#pragma once
// Strict UTF-8 checks shared by every place that takes bytes from outside
// (keys, key-store entries, HTTP bodies).

#include <cstddef>
#include <string>
#include <string_view>

namespace qavo {

// Index of the first byte that starts an invalid sequence (overlongs and
// surrogates count as invalid; NUL is valid), or std::string_view::npos.
size_t first_invalid_utf8(std::string_view bytes);

// The text with every broken sequence replaced by one U+FFFD (the longest
// valid prefix of a broken sequence is consumed with it).
std::string utf8_lossy(std::string_view bytes);

// Characters (code points) of valid UTF-8 text.
size_t utf8_length(std::string_view text);

}  // namespace qavo

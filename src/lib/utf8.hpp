#pragma once
// Strict UTF-8 checks shared by every place that takes bytes from outside
// (keys, key-store entries, HTTP bodies).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qavo {

// Index of the first byte that starts an invalid sequence (overlongs and
// surrogates count as invalid; NUL is valid), or std::string_view::npos.
size_t first_invalid_utf8(std::string_view bytes);

// The text with every broken sequence replaced by one U+FFFD (the longest
// valid prefix of a broken sequence is consumed with it).
std::string utf8_lossy(std::string_view bytes);

// The lossy text of `bytes` (as utf8_lossy) appended as the content of a JSON
// string, as the page receives it: '"' and '\\' escaped, the control bytes
// as \b \f \n \r \t or \u00XX, everything else as itself.
void append_json_string_content(std::string& out, std::string_view bytes);

// The size append_json_string_content gives bytes that arrive in pieces, so
// a reply can be refused by the size it takes on the way to the page before
// all of it has come in.
class JsonStringSize {
 public:
  void add(std::string_view piece);
  // The size if nothing more follows: a sequence cut at the end becomes one
  // U+FFFD.
  uint64_t total() const { return done_ + (need_ ? 3 : 0); }
  // The least the final size can be, whatever follows: an unfinished
  // sequence ends as itself or as one U+FFFD.
  uint64_t at_least() const { return done_ + (need_ ? (have_ + need_ < 3 ? have_ + need_ : 3) : 0); }

 private:
  uint64_t done_ = 0;
  size_t need_ = 0;  // continuation bytes still expected
  size_t have_ = 0;  // bytes of the unfinished sequence so far
  unsigned lo_ = 0x80, hi_ = 0xBF;
};

// Characters (code points) of valid UTF-8 text.
size_t utf8_length(std::string_view text);

}  // namespace qavo

// The UTF-8 checker against GLib's validator, and the lossy conversion:
// always valid output, unchanged for valid input. The reply conversion: the
// lossy text written as JSON string content reads back as the lossy text,
// and its size counted from pieces (split at every byte value's whim) is the
// size written, its least on the way never past it.

#include <glib.h>

#include <algorithm>
#include <string>

#include "fuzz_support.hpp"
#include "lib/json.hpp"
#include "lib/utf8.hpp"

namespace {

// GLib stops at NUL when given a length; NUL is valid UTF-8 for us, so the
// text is checked between the NULs.
size_t glib_first_invalid(std::string_view text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    const gchar* stop = nullptr;
    if (!g_utf8_validate_len(text.data() + start, end - start, &stop))
      return static_cast<size_t>(stop - text.data());
    start = end + 1;
  }
  return std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = qavo::fuzz::as_text(data, size);
  const size_t ours = qavo::first_invalid_utf8(text);
  const size_t glib = glib_first_invalid(text);
  FUZZ_CHECK(ours == glib, "first invalid byte differs: " + std::to_string(ours) + " vs " + std::to_string(glib));

  const std::string lossy = qavo::utf8_lossy(text);
  FUZZ_CHECK(qavo::first_invalid_utf8(lossy) == std::string_view::npos, "lossy output is not valid UTF-8");
  if (ours == std::string_view::npos) FUZZ_CHECK(lossy == text, "valid text was changed");
  else FUZZ_CHECK(lossy.find("\xEF\xBF\xBD") != std::string::npos, "broken text without a replacement");

  std::string content;
  qavo::append_json_string_content(content, text);
  FUZZ_CHECK(qavo::Json::parse("\"" + content + "\"").get<std::string>() == lossy, "content does not read back");
  FUZZ_CHECK(qavo::dump_compact(qavo::Json(lossy)) == "\"" + content + "\"", "content differs from the JSON writer's");
  qavo::JsonStringSize counted;
  size_t at = 0;
  while (at < text.size()) {
    // Piece sizes taken from the bytes themselves: 1 to 8.
    const size_t piece = std::min<size_t>(text.size() - at, 1 + (static_cast<unsigned char>(text[at]) & 7));
    counted.add(text.substr(at, piece));
    at += piece;
    FUZZ_CHECK(counted.at_least() <= content.size(), "counted past the final size");
  }
  FUZZ_CHECK(counted.total() == content.size(),
             std::to_string(counted.total()) + " counted, " + std::to_string(content.size()) + " written");
  return 0;
}

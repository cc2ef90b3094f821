// File-name cleaning: whatever the page sends, the result is one usable
// name: valid UTF-8, 1..255 bytes, no "/" or NUL, never "." or "..".
// Sub-folder names: [A-Za-z0-9_-] only, no "-" at either end.

#include <string>

#include "files/folders.hpp"
#include "fuzz_support.hpp"
#include "lib/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = qavo::fuzz::as_text(data, size);
  const std::string name = qavo::files::sanitize_file_name(text);
  FUZZ_CHECK(!name.empty() && name.size() <= 255, name);
  FUZZ_CHECK(name.find('/') == std::string::npos && name.find('\0') == std::string::npos, name);
  FUZZ_CHECK(name != "." && name != "..", name);
  FUZZ_CHECK(qavo::first_invalid_utf8(name) == std::string_view::npos, name);

  const std::string subdir = qavo::files::sanitize_subdir_name(text);
  for (char c : subdir) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    FUZZ_CHECK(allowed, subdir);
  }
  FUZZ_CHECK(subdir.empty() || (subdir.front() != '-' && subdir.back() != '-'), subdir);
  return 0;
}

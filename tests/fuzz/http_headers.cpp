// Header reading of provider responses: the lines libcurl hands over (status
// lines, 1xx blocks, fields, trailers), then the headers the interface gets:
// lower-case unique names, printable values, and a final status only once a
// block of 200 or more has ended.

#include <set>
#include <string>

#include "fuzz_support.hpp"
#include "providers/http_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto text = qavo::fuzz::as_text(data + 1, size - 1);
  qavo::providers::ResponseHead head;
  head.stopOnErrorStatus = data[0] & 1;
  size_t start = 0;
  bool stopped = false;
  while (start < text.size() && !stopped) {
    size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    stopped = !qavo::providers::read_response_header_line(head, text.substr(start, end - start));
    start = end;
  }
  if (stopped)
    FUZZ_CHECK((head.stoppedAtHeaders && head.headersDone) || head.headTooLarge, "stopped before the headers ended");
  FUZZ_CHECK(head.headTooLarge == (head.headBytes > qavo::providers::kMaxHeadBytes), std::to_string(head.headBytes));
  if (head.headersDone) FUZZ_CHECK(head.status >= 200, std::to_string(head.status));
  for (const auto& [name, value] : head.headers) {
    FUZZ_CHECK(!name.empty() && name.find(':') == std::string::npos, name);
    FUZZ_CHECK(name.find('\n') == std::string::npos && value.find('\n') == std::string::npos, name);
    for (char end : {value.empty() ? 'x' : value.front(), value.empty() ? 'x' : value.back()})
      FUZZ_CHECK(end != ' ' && end != '\t', value);
  }

  std::set<std::string> seen;
  for (const auto& [name, value] : qavo::providers::collect_response_headers(head.headers)) {
    FUZZ_CHECK(seen.insert(name).second, "duplicate name " + name);
    for (char c : name) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'), name);
    for (unsigned char c : value) FUZZ_CHECK(c == '\t' || (c >= 0x20 && c <= 0x7E), value);
  }
  return 0;
}

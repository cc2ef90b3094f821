// The multipart upload body: a content type from the page through the MIME
// reader, a file name from the page, and the part's header lines. No input
// adds a header line or a control character to them, and a type the reader
// accepts reads back as itself.
//
// Input: the content type, a line break, the file name.

#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "providers/multipart.hpp"

namespace {

bool header_safe(std::string_view text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qavo::providers;
  const auto text = qavo::fuzz::as_text(data, size);
  const size_t cut = text.find('\n');
  const std::string contentType(text.substr(0, cut));
  const std::string fileName(cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1));

  const std::string escaped = escape_form_file_name(fileName);
  FUZZ_CHECK(header_safe(escaped), escaped);
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '\\') {
      ++i;  // an escaped character
      continue;
    }
    FUZZ_CHECK(escaped[i] != '"', "an unescaped quote ends the file name");
  }

  auto mime = parse_mime_type(contentType);
  if (!mime) {
    FUZZ_CHECK(mime.error().rfind("builder error: invalid MIME type: ", 0) == 0, mime.error());
    return 0;
  }
  FUZZ_CHECK(header_safe(mime.value()), mime.value());
  auto again = parse_mime_type(mime.value());
  FUZZ_CHECK(again.ok() && again.value() == mime.value(), mime.value());

  const std::vector<uint8_t> content = {0, 13, 10, 255};
  const MultipartBody body = build_file_form(fileName, mime.value(), content);
  const std::string boundary = body.contentType.substr(body.contentType.find('=') + 1);
  const size_t headEnd = body.bytes.find("\r\n\r\n");
  FUZZ_CHECK(headEnd != std::string::npos, "no end of the part's headers");
  const std::string head = body.bytes.substr(0, headEnd);
  FUZZ_CHECK(head == "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + escaped +
                         "\"\r\nContent-Type: " + mime.value(),
             head);
  return 0;
}

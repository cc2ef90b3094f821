/*
 * Checks MIME type text and lays out the bytes around an uploaded file. file_form_frame builds the
 * content type, head and tail around one random boundary; build_file_form joins them with content
 * already in memory, while FileFormSource serves them piece by piece and reads the content from a
 * descriptor in between. The file name is escaped while the frame is built, but the MIME type goes
 * in as given, so pass it through parse_mime_type first.
 */
#include "providers/multipart.hpp"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "providers/http_client.hpp"

namespace qavo::providers {
namespace {

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

Error bad_mime(const std::string& why) { return fail("builder error: invalid MIME type: " + why); }

}  // namespace

// Each pass of the loop takes one parameter, from the ";" at semi to the next one outside quotes.
// Image/PNG; Name="a;B" comes back as image/png; name="a;B": names are lowered, values keep their
// case. A trailing ";" is refused, because the pass it starts finds no "=".
Result<std::string> parse_mime_type(const std::string& text) {
  size_t semi = text.find(';');
  std::string essence = text.substr(0, semi);
  size_t slash = essence.find('/');
  if (essence.empty()) return bad_mime("empty");
  if (slash == std::string::npos) return bad_mime("a slash (/) was missing between the type and subtype");
  std::string type = essence.substr(0, slash);
  std::string subtype = essence.substr(slash + 1);
  if (!is_token(type)) return bad_mime("invalid token in the type");
  if (!is_token(subtype)) return bad_mime("invalid token in the subtype");
  std::string out = lower(type) + "/" + lower(subtype);
  while (semi != std::string::npos) {
    size_t next = std::string::npos;
    size_t start = semi + 1;
    std::string param;
    // A quoted value may hold ";".
    size_t eq = text.find('=', start);
    if (eq == std::string::npos) return bad_mime("a parameter has no value");
    std::string name = trim(text.substr(start, eq - start));
    if (!is_token(name)) return bad_mime("invalid token in a parameter name");
    size_t v = eq + 1;
    std::string value;
    if (v < text.size() && text[v] == '"') {
      size_t i = v + 1;
      value = "\"";
      for (; i < text.size() && text[i] != '"'; ++i) {
        // Copies the backslash and moves on to the escaped character, so \" does not end the value
        // and the escaped character still meets the control checks below.
        if (text[i] == '\\' && i + 1 < text.size()) value += text[i++];
        if (text[i] == '\r' || text[i] == '\n') return bad_mime("line break in a parameter value");
        // Any other control character (NUL included) is no more a header's
        // than a line break; a tab is quoted text.
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return bad_mime("control character in a parameter value");
        value += text[i];
      }
      if (i >= text.size()) return bad_mime("unterminated quoted parameter value");
      value += '"';
      next = text.find(';', i + 1);
      if (!trim(text.substr(i + 1, (next == std::string::npos ? text.size() : next) - i - 1)).empty())
        return bad_mime("unexpected text after a quoted value");
    } else {
      next = text.find(';', v);
      value = trim(text.substr(v, (next == std::string::npos ? text.size() : next) - v));
      if (!is_token(value)) return bad_mime("invalid token in a parameter value");
    }
    out += "; " + lower(name) + "=" + value;
    semi = next;
  }
  return out;
}

// The casts to unsigned keep UTF-8 bytes above 0x7F out of the control range where char is signed,
// so non-ASCII names pass unchanged. A line feed (0x0A) becomes %0A: high half 0, low half 10.
std::string escape_form_file_name(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) {
      // Line breaks and the other control characters (NUL included) never
      // reach the header as themselves.
      static constexpr char hex[] = "0123456789ABCDEF";
      out += '%';
      out += hex[static_cast<unsigned char>(c) >> 4];
      out += hex[c & 15];
    } else {
      out += c;
    }
  }
  return out;
}

FormFrame file_form_frame(const std::string& fileName, const std::string& mimeType) {
  unsigned char raw[16];
  // libsodium must be initialised before its random generator is used; the static runs this once,
  // on the first call.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  randombytes_buf(raw, sizeof raw);
  static const char* digits = "0123456789abcdef";
  std::string boundary = "qavo-form-";
  for (unsigned char c : raw) {
    boundary += digits[c >> 4];
    boundary += digits[c & 15];
  }
  FormFrame frame;
  frame.contentType = "multipart/form-data; boundary=" + boundary;
  frame.head = "--" + boundary + "\r\n";
  frame.head += "Content-Disposition: form-data; name=\"file\"; filename=\"" + escape_form_file_name(fileName) + "\"\r\n";
  frame.head += "Content-Type: " + mimeType + "\r\n\r\n";
  // The leading CRLF belongs to the closing delimiter, not to the file, so the content gains no
  // bytes.
  frame.tail = "\r\n--" + boundary + "--\r\n";
  return frame;
}

MultipartBody build_file_form(const std::string& fileName, const std::string& mimeType,
                              const std::vector<uint8_t>& content) {
  FormFrame frame = file_form_frame(fileName, mimeType);
  MultipartBody body;
  body.contentType = std::move(frame.contentType);
  body.bytes.reserve(frame.head.size() + content.size() + frame.tail.size());
  body.bytes += frame.head;
  body.bytes.append(reinterpret_cast<const char*>(content.data()), content.size());
  body.bytes += frame.tail;
  return body;
}

// The descriptor is borrowed: nothing in this class closes it, so the caller keeps it open until
// sending has ended.
FileFormSource::FileFormSource(FormFrame frame, int fd, uint64_t size,
                               std::function<std::string(std::error_code)> readFailure)
    : frame_(std::move(frame)), fd_(fd), contentSize_(size), readFailure_(std::move(readFailure)) {}

uint64_t FileFormSource::size() const { return frame_.head.size() + contentSize_ + frame_.tail.size(); }

// Setting the position back is enough for a resend, since pread takes its offset from position_
// and not from the descriptor.
bool FileFormSource::rewind() {
  position_ = 0;
  return true;
}

// position_ runs over head, content and tail as one sequence, and one call may cross their
// borders. With a head of 200 bytes and a content of 1000, a first call for 512 copies 200 from
// the head and asks the file for 312 at offset 0. Returns 0 once everything is given, or -1 with
// failure_ set.
long long FileFormSource::read(char* data, size_t size) {
  const uint64_t headEnd = frame_.head.size();
  const uint64_t contentEnd = headEnd + contentSize_;
  size_t given = 0;
  while (given < size && position_ < this->size()) {
    const size_t room = size - given;
    size_t n = 0;
    if (position_ < headEnd) {
      n = static_cast<size_t>(std::min<uint64_t>(room, headEnd - position_));
      std::memcpy(data + given, frame_.head.data() + position_, n);
    } else if (position_ < contentEnd) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(room, contentEnd - position_));
      const ssize_t got = ::pread(fd_, data + given, want, static_cast<off_t>(position_ - headEnd));
      if (got < 0) {
        // A signal interrupted the call before it read anything; position_ has not moved, so the
        // same range is asked for again.
        if (errno == EINTR) continue;
        failure_ = readFailure_({errno, std::generic_category()});
        return -1;
      }
      if (got == 0) {
        // Shorter than when it was checked: the upload would be cut.
        failure_ = readFailure_(std::make_error_code(std::errc::io_error));
        return -1;
      }
      // pread may give less than asked; the loop fetches the rest from the new position.
      n = static_cast<size_t>(got);
    } else {
      n = static_cast<size_t>(std::min<uint64_t>(room, this->size() - position_));
      std::memcpy(data + given, frame_.tail.data() + (position_ - contentEnd), n);
    }
    given += n;
    position_ += n;
  }
  return static_cast<long long>(given);
}

}  // namespace qavo::providers

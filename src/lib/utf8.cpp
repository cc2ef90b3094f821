#include "lib/utf8.hpp"

namespace qavo {
namespace {

// Length of the sequence a lead byte starts (0 when it cannot start one), and
// the allowed range of the second byte.
size_t sequence_length(unsigned char c, unsigned& lo, unsigned& hi) {
  lo = 0x80;
  hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c == 0xE0) { lo = 0xA0; return 3; }
  if (c == 0xED) { hi = 0x9F; return 3; }
  if (c >= 0xE1 && c <= 0xEF) return 3;
  if (c == 0xF0) { lo = 0x90; return 4; }
  if (c == 0xF4) { hi = 0x8F; return 4; }
  if (c >= 0xF1 && c <= 0xF3) return 4;
  return 0;
}

// How many bytes from i form the longest valid prefix of the sequence there
// (== its length when the whole sequence is valid).
size_t valid_prefix(const unsigned char* p, size_t n, size_t i, size_t len, unsigned lo, unsigned hi) {
  size_t k = 1;
  while (k < len && i + k < n) {
    unsigned char b = p[i + k];
    unsigned l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) break;
    ++k;
  }
  return k;
}

// The size of an ASCII byte inside a JSON string.
size_t escaped_size(unsigned char c) {
  switch (c) {
    case '"': case '\\': case '\b': case '\f': case '\n': case '\r': case '\t':
      return 2;
    default:
      return c < 0x20 ? 6 : 1;
  }
}

}  // namespace

void append_json_string_content(std::string& out, std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c >= 0x80) {
      unsigned lo, hi;
      const size_t len = sequence_length(c, lo, hi);
      const size_t k = len == 0 ? 1 : valid_prefix(p, n, i, len, lo, hi);
      if (len != 0 && k == len) out.append(bytes.substr(i, len));
      else out += kReplacement;
      i += k;
      continue;
    }
    // A run of bytes that stay as they are goes in at once.
    size_t run = i;
    while (run < n && p[run] < 0x80 && escaped_size(p[run]) == 1) ++run;
    if (run > i) {
      out.append(bytes.substr(i, run - i));
      i = run;
      continue;
    }
    out += '\\';
    switch (c) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '\b': out += 'b'; break;
      case '\f': out += 'f'; break;
      case '\n': out += 'n'; break;
      case '\r': out += 'r'; break;
      case '\t': out += 't'; break;
      default:
        out += "u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    ++i;
  }
}

void JsonStringSize::add(std::string_view piece) {
  for (const char ch : piece) {
    const auto c = static_cast<unsigned char>(ch);
    if (need_) {
      if (c >= lo_ && c <= hi_) {
        lo_ = 0x80;
        hi_ = 0xBF;
        ++have_;
        if (--need_ == 0) {
          done_ += have_;
          have_ = 0;
        }
        continue;
      }
      // The sequence breaks here: its valid prefix becomes one U+FFFD and
      // this byte starts afresh.
      done_ += 3;
      need_ = 0;
      have_ = 0;
      lo_ = 0x80;
      hi_ = 0xBF;
    }
    if (c < 0x80) {
      done_ += escaped_size(c);
      continue;
    }
    const size_t len = sequence_length(c, lo_, hi_);
    if (len == 0) {
      done_ += 3;
      continue;
    }
    have_ = 1;
    need_ = len - 1;
  }
}

size_t first_invalid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size(), i = 0;
  while (i < n) {
    if (p[i] < 0x80) { ++i; continue; }
    unsigned lo, hi;
    size_t len = sequence_length(p[i], lo, hi);
    if (len == 0 || valid_prefix(p, n, i, len, lo, hi) != len) return i;
    i += len;
  }
  return std::string_view::npos;
}

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size(), i = 0;
  std::string out;
  out.reserve(n);
  while (i < n) {
    if (p[i] < 0x80) { out += static_cast<char>(p[i++]); continue; }
    unsigned lo, hi;
    size_t len = sequence_length(p[i], lo, hi);
    if (len == 0) { out += kReplacement; ++i; continue; }
    size_t k = valid_prefix(p, n, i, len, lo, hi);
    if (k == len) out.append(bytes.substr(i, len));
    else out += kReplacement;
    i += k;
  }
  return out;
}

size_t utf8_length(std::string_view text) {
  size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

}  // namespace qavo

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

}  // namespace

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

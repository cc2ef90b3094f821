#include "files/unicode_lower.hpp"

#include <glib.h>

#include <vector>

namespace qavo::files {

namespace {

bool is_cased(gunichar c) { return g_unichar_isupper(c) || g_unichar_islower(c) || g_unichar_istitle(c); }

bool is_case_ignorable(gunichar c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_FORMAT:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_MODIFIER_SYMBOL:
      return true;
    default:
      break;
  }
  // Word-break MidLetter / MidNumLet / Single_Quote characters.
  switch (c) {
    case 0x27: case 0x2E: case 0x3A: case 0xB7: case 0x387: case 0x5F4: case 0x2018: case 0x2019:
    case 0x2024: case 0x2027: case 0xFE13: case 0xFE52: case 0xFE55: case 0xFF07: case 0xFF0E: case 0xFF1A:
      return true;
    default:
      return false;
  }
}

// Σ becomes ς when a cased letter precedes it and none follows (case-ignorable
// characters skipped on both sides).
bool is_final_sigma(const std::vector<gunichar>& cps, size_t at) {
  bool before = false;
  for (size_t i = at; i-- > 0;) {
    if (is_case_ignorable(cps[i])) continue;
    before = is_cased(cps[i]);
    break;
  }
  if (!before) return false;
  for (size_t i = at + 1; i < cps.size(); ++i) {
    if (is_case_ignorable(cps[i])) continue;
    return !is_cased(cps[i]);
  }
  return true;
}

}  // namespace

std::string unicode_lowercase(std::string_view text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::vector<gunichar> cps;
  for (const gchar* p = valid; *p != '\0'; p = g_utf8_next_char(p)) cps.push_back(g_utf8_get_char(p));
  g_free(valid);

  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < cps.size(); ++i) {
    const gunichar c = cps[i];
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      continue;
    }
    if (c == 0x3A3) {
      out += is_final_sigma(cps, i) ? "\u03C2" : "\u03C3";
      continue;
    }
    // İ is the one character whose language-independent lower case is two
    // (i and a combining dot). The per-character table does not follow the
    // user's locale, unlike g_utf8_strdown (Turkish would drop the dot).
    if (c == 0x130) {
      out += "i\u0307";
      continue;
    }
    gchar buf[8];
    const gint len = g_unichar_to_utf8(g_unichar_tolower(c), buf);
    out.append(buf, static_cast<size_t>(len));
  }
  return out;
}

}  // namespace qavo::files

/*
 * Checks JSON text byte by byte and hands back views into the caller's buffer, converting a value
 * only when a reader asks for it. A Cursor walks the text; scan_object, scan_array and whole_value
 * note where a value starts and let skip_value find where it ends. The typed readers take such a
 * span and decode it themselves, repeating the syntax checks they depend on, so they also work on
 * text that was not scanned first. Failures come back as Result errors, with Cursor holding its
 * message until the caller picks it up. Returned views are valid only while the scanned buffer
 * lives.
 */
#include "lib/json_scan.hpp"

#include <cctype>
#include <cstring>

#include "lib/json.hpp"

namespace qavo::jsonscan {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a non-hex character, which doubles as the validity test before hex4 is used.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reader position over one text; errors carry line and column like the
// messages of common JSON readers.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}

  // A view, not a copy: the text must outlive the cursor.
  std::string_view s_;
  size_t i_ = 0;
  // Empty until the first failure; later failures leave it alone, so the message names the
  // earliest problem.
  std::string error_;

  bool at_end() const { return i_ >= s_.size(); }
  // Gives '\0' both at the end and for a real NUL byte in the text; at_end() tells the two apart.
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  void skip_blanks() {
    while (i_ < s_.size() && is_blank(s_[i_])) ++i_;
  }

  bool fail(std::string_view what) {
    if (!error_.empty()) return false;
    size_t line = 1, column = 1;
    for (size_t k = 0; k < i_ && k < s_.size(); ++k) {
      if (s_[k] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    error_ = std::string(what) + " at line " + std::to_string(line) + " column " + std::to_string(column);
    return false;
  }
  // The same text as the DOM reader's refusal, wherever the depth is reached.
  bool too_deep() {
    if (error_.empty()) error_ = "recursion limit exceeded";
    return false;
  }
  // Cut-off input and a wrong character get different messages, so i_ must already stand where the
  // parse stopped.
  bool fail_eof_or(std::string_view eofWhat, std::string_view what) { return fail(at_end() ? eofWhat : what); }

  // Checks a string and moves past its closing quote without decoding it. The caller must stand on
  // the opening quote, since the first step skips that byte unseen. Surrogate pairing is left to
  // read_string.
  bool skip_string() {
    // at '"'
    ++i_;
    const char* data = s_.data();
    const size_t n = s_.size();
    while (i_ < n) {
      // Read as unsigned, because where char is signed the bytes of multi-byte UTF-8 characters
      // would be negative and fail the control character test below.
      const unsigned char c = static_cast<unsigned char>(data[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c == '\\') {
        if (i_ + 1 >= n) break;
        const char e = data[i_ + 1];
        if (e == 'u') {
          if (i_ + 6 > n) {
            i_ = n;
            break;
          }
          for (size_t k = 2; k < 6; ++k) {
            if (hex_value(data[i_ + k]) < 0) {
              // Moves to the offending digit so that the reported column points at it.
              i_ += k;
              return fail("invalid escape");
            }
          }
          i_ += 6;
          continue;
        }
        // strchr also matches the terminator of its list, so a NUL after the backslash has to be
        // refused separately.
        if (!std::strchr("\"\\/bfnrt", e) || e == '\0') {
          ++i_;
          return fail("invalid escape");
        }
        i_ += 2;
        continue;
      }
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      ++i_;
    }
    i_ = n;
    return fail("EOF while parsing a string");
  }

  // Follows the JSON number grammar and stops at the first byte that cannot continue it. For "012"
  // it succeeds after the 0 and leaves "12", which the caller then refuses as unexpected text.
  bool skip_number() {
    if (peek() == '-') ++i_;
    if (peek() == '0') {
      ++i_;
    } else if (is_digit(peek())) {
      while (is_digit(peek())) ++i_;
    } else {
      return fail_eof_or("EOF while parsing a value", "invalid number");
    }
    if (peek() == '.') {
      ++i_;
      if (!is_digit(peek())) return fail_eof_or("EOF while parsing a value", "invalid number");
      while (is_digit(peek())) ++i_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      if (peek() == '+' || peek() == '-') ++i_;
      if (!is_digit(peek())) return fail_eof_or("EOF while parsing a value", "invalid number");
      while (is_digit(peek())) ++i_;
    }
    return true;
  }

  // On a mismatch the remaining letters are skipped first, so that "tru" at the end of the text is
  // reported as cut off, while "trux," gives "expected ident".
  bool skip_literal(std::string_view word) {
    if (s_.substr(i_, word.size()) == word) {
      i_ += word.size();
      return true;
    }
    while (i_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[i_]))) ++i_;
    return fail_eof_or("EOF while parsing a value", "expected ident");
  }

  // Shared by the first member after '{' and each one after a comma. Success leaves the cursor
  // just past the colon, where the member's value is due.
  bool expect_key_and_colon() {
    skip_blanks();
    if (peek() != '"') return fail_eof_or("EOF while parsing an object", "key must be a string");
    if (!skip_string()) return false;
    skip_blanks();
    if (peek() != ':') return fail_eof_or("EOF while parsing an object", "expected `:`");
    ++i_;
    return true;
  }

  // Skips exactly one value, nesting handled without recursion so deep input
  // cannot exhaust the stack; beyond kMaxNesting levels it fails, as a full
  // read would.
  bool skip_value() {
    // One opening bracket for each container still open; its top decides which closer is accepted
    // and whether a comma must be followed by a key.
    std::vector<char> stack;
    for (;;) {
      skip_blanks();
      switch (peek()) {
        case '{':
          // Tested before the push, so 128 open containers are accepted and the 129th is refused,
          // even if it is empty.
          if (stack.size() >= kMaxNesting) return too_deep();
          ++i_;
          skip_blanks();
          if (peek() == '}') {
            ++i_;
            // An empty container is a finished value, so this leaves the switch for the closing
            // loop below; `continue` in the non-empty case goes back to read the first inner
            // value.
            break;
          }
          if (!expect_key_and_colon()) return false;
          stack.push_back('{');
          continue;
        case '[':
          if (stack.size() >= kMaxNesting) return too_deep();
          ++i_;
          skip_blanks();
          if (peek() == ']') {
            ++i_;
            break;
          }
          stack.push_back('[');
          continue;
        case '"':
          if (!skip_string()) return false;
          break;
        case 't':
          if (!skip_literal("true")) return false;
          break;
        case 'f':
          if (!skip_literal("false")) return false;
          break;
        case 'n':
          if (!skip_literal("null")) return false;
          break;
        default:
          if (peek() == '-' || is_digit(peek())) {
            if (!skip_number()) return false;
            break;
          }
          return fail_eof_or("EOF while parsing a value", "expected value");
      }
      // after a value: close containers or move to the next member/element
      for (;;) {
        // Returns before skipping blanks, so i_ sits right after the value's last byte and callers
        // can cut an exact span.
        if (stack.empty()) return true;
        skip_blanks();
        const char c = peek();
        if (c == ',') {
          ++i_;
          // Inside an object the next key is consumed here, inside an array nothing is. A trailing
          // comma therefore fails either way: `{"a":1,}` for lack of a key, `[1,]` for lack of a
          // value.
          if (stack.back() == '{' && !expect_key_and_colon()) return false;
          break;
        }
        if ((c == '}' && stack.back() == '{') || (c == ']' && stack.back() == '[')) {
          ++i_;
          stack.pop_back();
          continue;
        }
        if (stack.back() == '{') return fail_eof_or("EOF while parsing an object", "expected `,` or `}`");
        return fail_eof_or("EOF while parsing a list", "expected `,` or `]`");
      }
    }
  }

  bool expect_end() {
    skip_blanks();
    if (!at_end()) return fail("trailing characters");
    return true;
  }
};

// Encodes one code point in one to four bytes; 0x20AC becomes E2 82 AC. Surrogates are not refused
// but take the three-byte form, which is what keepLoneSurrogates in read_string relies on.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The four characters must have passed hex_value already: a -1 would turn into all one bits and
// spoil the result.
uint32_t hex4(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (size_t k = 0; k < 4; ++k) v = (v << 4) | static_cast<uint32_t>(hex_value(s[at + k]));
  return v;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Judges by spelling, not by value, so 1.0 and 1e2 count as floating point although they are
// whole.
bool is_float_text(std::string_view span) {
  return span.find_first_of(".eE") != std::string_view::npos;
}

}  // namespace

Result<std::string_view> whole_value(std::string_view text) {
  Cursor c(text);
  c.skip_blanks();
  const size_t start = c.i_;
  if (!c.skip_value()) return fail(c.error_);
  // Taken before expect_end, which moves the cursor over trailing blanks that do not belong to the
  // span.
  const size_t end = c.i_;
  if (!c.expect_end()) return fail(c.error_);
  return text.substr(start, end - start);
}

Result<std::vector<Member>> scan_object(std::string_view text, bool* notObject) {
  if (notObject) *notObject = false;
  Cursor c(text);
  c.skip_blanks();
  std::vector<Member> members;
  if (c.peek() != '{') {
    // A value of another kind is still checked to its end, so malformed text is an error and
    // notObject is set only for valid JSON.
    if (!c.skip_value() || !c.expect_end()) return fail(c.error_);
    if (notObject) *notObject = true;
    return members;
  }
  ++c.i_;
  c.skip_blanks();
  if (c.peek() == '}') {
    ++c.i_;
    if (!c.expect_end()) return fail(c.error_);
    return members;
  }
  for (;;) {
    c.skip_blanks();
    if (c.peek() != '"') {
      c.fail_eof_or("EOF while parsing an object", "key must be a string");
      return fail(c.error_);
    }
    const size_t keyStart = c.i_;
    if (!c.skip_string()) return fail(c.error_);
    auto key = read_string(text.substr(keyStart, c.i_ - keyStart));
    if (!key) return fail(key.error());
    c.skip_blanks();
    if (c.peek() != ':') {
      c.fail_eof_or("EOF while parsing an object", "expected `:`");
      return fail(c.error_);
    }
    ++c.i_;
    c.skip_blanks();
    const size_t valueStart = c.i_;
    if (!c.skip_value()) return fail(c.error_);
    members.push_back(Member{std::move(key).value(), text.substr(valueStart, c.i_ - valueStart)});
    c.skip_blanks();
    if (c.peek() == ',') {
      ++c.i_;
      continue;
    }
    if (c.peek() == '}') {
      ++c.i_;
      break;
    }
    c.fail_eof_or("EOF while parsing an object", "expected `,` or `}`");
    return fail(c.error_);
  }
  if (!c.expect_end()) return fail(c.error_);
  return members;
}

// Nested containers stay whole: `[1, [2,3]]` gives the two spans `1` and `[2,3]`.
Result<std::vector<std::string_view>> scan_array(std::string_view text, bool* notArray) {
  if (notArray) *notArray = false;
  Cursor c(text);
  c.skip_blanks();
  std::vector<std::string_view> elements;
  if (c.peek() != '[') {
    if (!c.skip_value() || !c.expect_end()) return fail(c.error_);
    if (notArray) *notArray = true;
    return elements;
  }
  ++c.i_;
  c.skip_blanks();
  if (c.peek() == ']') {
    ++c.i_;
    if (!c.expect_end()) return fail(c.error_);
    return elements;
  }
  for (;;) {
    c.skip_blanks();
    const size_t start = c.i_;
    if (!c.skip_value()) return fail(c.error_);
    elements.push_back(text.substr(start, c.i_ - start));
    c.skip_blanks();
    if (c.peek() == ',') {
      ++c.i_;
      continue;
    }
    if (c.peek() == ']') {
      ++c.i_;
      break;
    }
    c.fail_eof_or("EOF while parsing a list", "expected `,` or `]`");
    return fail(c.error_);
  }
  if (!c.expect_end()) return fail(c.error_);
  return elements;
}

// Counts brackets without pairing their kinds or checking syntax, so true does not mean the text
// is valid JSON.
bool within_nesting_limit(std::string_view text, size_t limit) {
  // Deepest nesting, brackets inside strings not counted.
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // The byte after a backslash is passed over, otherwise an escaped quote would seem to end
      // the string and brackets behind it would be counted.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      // A stray closer must not take the unsigned depth below zero, where it would wrap to a huge
      // value.
      if (depth > 0) --depth;
    }
  }
  return true;
}

// The depth is checked on the text first, so that an overly deep value is refused before any node
// is built. The library's exceptions stop here and become Result errors.
Result<nlohmann::json> parse_value(std::string_view span) {
  if (!within_nesting_limit(span)) return fail("recursion limit exceeded");
  // The reader takes a NUL byte for the end of the text; in JSON it is never
  // valid outside a string, nor raw inside one.
  if (const size_t nul = span.find('\0'); nul != std::string_view::npos) {
    return fail("invalid character NUL at byte " + std::to_string(nul + 1));
  }
  try {
    return nlohmann::json::parse(span.begin(), span.end());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

bool is_null(std::string_view span) { return trim(span) == "null"; }

// Looks at the first character only and does not validate; whatever matches no other case is
// worded as a number.
std::string describe(std::string_view span) {
  span = trim(span);
  if (span.empty()) return "nothing";
  switch (span.front()) {
    case 'n':
      return "null";
    case 't':
      return "boolean `true`";
    case 'f':
      return "boolean `false`";
    case '[':
      return "sequence";
    case '{':
      return "map";
    case '"': {
      // An unterminated string is named without reading it (reading it
      // would describe it again, without end).
      if (span.size() < 2 || span.back() != '"') return "string";
      auto text = read_string(span);
      if (!text) return "string";
      std::string shown = text.value();
      // Long strings are cut to at most 64 bytes for the message. Stepping back over continuation
      // bytes keeps a character whole: if byte 64 is the second byte of one that starts at 63, the
      // cut moves to 63.
      if (shown.size() > 64) {
        size_t cut = 64;
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
        shown = shown.substr(0, cut) + "…";
      }
      // Dumping puts the quotes and escapes back; the replace handler keeps invalid UTF-8 in the
      // input from throwing while an error is being described.
      return "string " + nlohmann::json(shown).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    default:
      if (is_float_text(span)) return "floating point `" + std::string(span) + "`";
      return "integer `" + std::string(span) + "`";
  }
}

std::string invalid_type(std::string_view span, std::string_view what) {
  return "invalid type: " + describe(span) + ", expected " + std::string(what);
}

Result<std::string> read_string(std::string_view span, bool keepLoneSurrogates) {
  span = trim(span);
  if (span.size() < 2 || span.front() != '"' || span.back() != '"') return fail(invalid_type(span, "a string"));
  std::string out;
  out.reserve(span.size() - 2);
  const size_t end = span.size() - 1;
  for (size_t i = 1; i < end;) {
    const char c = span[i];
    if (c != '\\') {
      if (static_cast<unsigned char>(c) < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      out.push_back(c);
      ++i;
      continue;
    }
    // `end` is the index of the closing quote, so a backslash right before it has nothing left to
    // escape, as in the three characters `"\"`.
    if (i + 1 >= end) return fail("invalid escape");
    const char e = span[i + 1];
    i += 2;
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        if (i + 4 > end) return fail("invalid escape");
        for (size_t k = 0; k < 4; ++k)
          if (hex_value(span[i + k]) < 0) return fail("invalid escape");
        uint32_t cp = hex4(span, i);
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (i + 6 <= end && span[i] == '\\' && span[i + 1] == 'u') {
            bool hex = true;
            for (size_t k = 2; k < 6; ++k) hex = hex && hex_value(span[i + k]) >= 0;
            const uint32_t low = hex ? hex4(span, i + 2) : 0;
            if (hex && low >= 0xDC00 && low <= 0xDFFF) {
              // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              i += 6;
            } else if (!keepLoneSurrogates) {
              cp = 0xFFFD;  // lone surrogate
            }
          } else if (!keepLoneSurrogates) {
            cp = 0xFFFD;
          }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF && !keepLoneSurrogates) {
          cp = 0xFFFD;
        }
        append_utf8(out, cp);
        break;
      }
      default:
        return fail("invalid escape");
    }
  }
  return out;
}

// Separates the wrong kind of value (invalid type) from a whole number outside the range (invalid
// value), both naming typeName.
Result<uint64_t> read_unsigned(std::string_view span, uint64_t max, std::string_view typeName) {
  span = trim(span);
  const std::string expected(typeName);
  if (span.empty() || !(span.front() == '-' || is_digit(span.front()))) return fail(invalid_type(span, expected));
  Cursor c(span);
  // The number must fill the whole span, which refuses "01" and "1x".
  if (!c.skip_number() || c.i_ != span.size()) return fail(invalid_type(span, expected));
  if (is_float_text(span)) return fail(invalid_type(span, expected));
  if (span.front() == '-') {
    // Minus zero is the one negative spelling accepted; "-0.0" has already been refused as
    // floating point.
    if (span == "-0") return uint64_t{0};
    return fail("invalid value: integer `" + std::string(span) + "`, expected " + expected);
  }
  uint64_t v = 0;
  bool overflow = false;
  for (char ch : span) {
    const uint64_t d = static_cast<uint64_t>(ch - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With v at
    // 1844674407370955161 a final 5 still fits and gives UINT64_MAX, while a final 6 is refused.
    if (v > (UINT64_MAX - d) / 10) {
      overflow = true;
      break;
    }
    v = v * 10 + d;
  }
  if (overflow || v > max) return fail("invalid value: integer `" + std::string(span) + "`, expected " + expected);
  return v;
}

Result<std::vector<uint8_t>> read_byte_array(std::string_view span) {
  span = trim(span);
  if (span.empty() || span.front() != '[') return fail(invalid_type(span, "a sequence"));
  const char* p = span.data();
  const char* const end = p + span.size();
  std::vector<uint8_t> out;
  // Each element takes at least a digit and a separator, so half the length is always enough room:
  // `[1,2]` has five characters and reserves two.
  out.reserve(span.size() / 2);
  ++p;
  auto skip = [&] {
    while (p < end && is_blank(*p)) ++p;
  };
  skip();
  if (p < end && *p == ']') {
    ++p;
    skip();
    if (p != end) return fail("trailing characters");
    return out;
  }
  for (;;) {
    skip();
    // Fast path: one to three digits followed by a separator.
    const char* start = p;
    // Up to four digits are read: the fourth only shows that the number is too long for the fast
    // path, and v stays at 9999 or below.
    unsigned v = 0;
    while (p < end && is_digit(*p) && p - start < 4) v = v * 10 + static_cast<unsigned>(*p++ - '0');
    const size_t digits = static_cast<size_t>(p - start);
    // Only a plain 0 to 255 without a leading zero, fraction or exponent is taken here. 256 and
    // 1.5 go to the slow path, which words the error.
    const bool plain = digits > 0 && digits < 4 && v <= 255 && !(digits > 1 && *start == '0') &&
                       (p == end || (*p != '.' && *p != 'e' && *p != 'E' && !is_digit(*p)));
    if (plain) {
      out.push_back(static_cast<uint8_t>(v));
    } else {
      // Slow path for anything else: find the element and say what it is.
      Cursor c(std::string_view(start, static_cast<size_t>(end - start)));
          if (!c.skip_value()) return fail(c.error_);
      // skip_value finds the end of the element whatever its kind, so the message can name it
      // properly, for example `sequence` for a nested array. Minus zero also passes through here
      // and yields 0.
      const std::string_view element(start, c.i_);
      auto byte = read_unsigned(element, 255, "u8");
      if (!byte) return fail(byte.error());
      out.push_back(static_cast<uint8_t>(byte.value()));
      p = start + c.i_;
    }
    skip();
    if (p < end && *p == ',') {
      ++p;
      continue;
    }
    if (p < end && *p == ']') {
      ++p;
      break;
    }
    return fail(p < end ? "expected `,` or `]`" : "EOF while parsing a list");
  }
  skip();
  // Nothing but blanks may follow the closing bracket, the same rule expect_end applies for the
  // cursor-based scans.
  if (p != end) return fail("trailing characters");
  return out;
}

}  // namespace qavo::jsonscan

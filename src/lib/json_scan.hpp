#pragma once
// A scanner over JSON text that finds members and elements as spans of the
// original text without building a DOM. Argument extraction and the record
// readers use it so that only the values actually needed are converted, and
// a 36 MB byte array never becomes millions of JSON nodes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace qavo::jsonscan {

struct Member {
  std::string key;         // decoded
  std::string_view value;  // exact text of the value, no surrounding blanks
};

// Text of a whole JSON value (blanks around it allowed) → its members in
// document order, duplicates kept. Fails for malformed text; `notObject` is
// set (and the result empty) when the text is valid JSON but not an object.
Result<std::vector<Member>> scan_object(std::string_view text, bool* notObject = nullptr);

// Same for an array: the element spans in order.
Result<std::vector<std::string_view>> scan_array(std::string_view text, bool* notArray = nullptr);

// Checks that `text` holds exactly one JSON value and returns its span.
Result<std::string_view> whole_value(std::string_view text);

bool is_null(std::string_view span);

// How a value is named in a type mismatch, e.g. `integer `256``, `string "a"`,
// `null`, `sequence`, `map`.
std::string describe(std::string_view span);

// "invalid type: <describe>, expected <what>"
std::string invalid_type(std::string_view span, std::string_view what);

// Decodes a JSON string value (span includes the quotes). A lone surrogate
// escape becomes U+FFFD, or with `keepLoneSurrogates` its own three bytes
// (not valid UTF-8), so that a caller which must refuse it can see it.
Result<std::string> read_string(std::string_view span, bool keepLoneSurrogates = false);

// A whole non-negative number not above `max`; `typeName` ("u32", "u64",
// "u8") names the expected kind in messages.
Result<uint64_t> read_unsigned(std::string_view span, uint64_t max, std::string_view typeName);

// Values nested deeper than this are refused, as common JSON readers do:
// writing such a value back would exhaust the stack.
inline constexpr size_t kMaxNesting = 128;

// False when brackets outside strings nest deeper than `limit`; a linear
// pass that builds nothing, for text about to be read by a DOM reader.
bool within_nesting_limit(std::string_view text, size_t limit = kMaxNesting);

// Parses one value into a DOM (objects sorted by key); "recursion limit
// exceeded" beyond kMaxNesting levels, the reader's message otherwise.
Result<nlohmann::json> parse_value(std::string_view span);

// A JSON array of whole numbers 0..255, parsed straight into bytes.
Result<std::vector<uint8_t>> read_byte_array(std::string_view span);

}  // namespace qavo::jsonscan

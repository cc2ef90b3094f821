#pragma once
// What a page posts on the script-message channel, read without GTK: the
// call text, the page's secret in front of it, and the event operations.
// Everything here comes from a page and is bounded before it is used.

#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace qavo::platform {

// Event names and window labels a page names; longer ones are refused.
inline constexpr size_t kMaxNameLength = 128;

// Letters, digits, '-', '/', ':' and '_'; 1 to kMaxNameLength bytes.
bool valid_event_name(std::string_view name);

// Takes the window's secret off the front of a message; false (and the text
// untouched) when the message does not begin with it. Only the window's
// main frame holds the secret.
bool strip_page_secret(std::string_view& text, std::string_view secret);

// "J" + command as a JSON string + "\n" + JSON arguments, or "B" + command as
// a JSON string (a bytes payload, no arguments). Nothing for anything else.
struct CallText {
  std::string command;
  std::string_view args;  // points into the parsed text
  bool bytesPayload = false;
};
std::optional<CallText> parse_call_text(std::string_view text);

// One of plugin:event|listen, unlisten, emit, emit_to with its arguments
// checked; the error is the reply text.
struct EventOperation {
  enum class Kind { Listen, Unlisten, Emit, EmitTo };
  Kind kind = Kind::Emit;
  std::string event;
  long long id = 0;         // listen: handler id; unlisten: eventId
  std::string target;       // emit_to
  std::string payloadJson;  // emit, emit_to: compact JSON, "null" when absent
};
Result<EventOperation> parse_event_operation(std::string_view command, std::string_view argsJson);

}  // namespace qavo::platform

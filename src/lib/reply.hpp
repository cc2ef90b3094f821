#pragma once
// Writing a body's outcome as the reply of a call: the success value as JSON
// text, an error text as a JSON string. Text that is not valid UTF-8 (file
// names) is written with U+FFFD.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/dispatch.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace qavo {

std::string json_string_text(std::string_view text);

std::string reply_text(bool value);
std::string reply_text(const Json& value);
std::string reply_text(const OrderedJson& value);
std::string reply_text(const RawJson& value);
std::string reply_text(const std::string& value);
std::string reply_text(const std::optional<std::string>& value);
std::string reply_text(uint64_t value);

inline Reply error_reply(std::string_view text) { return Reply{false, json_string_text(text)}; }

template <class T>
Reply to_reply(const Result<T>& outcome) {
  if (!outcome.ok()) return error_reply(outcome.error());
  return Reply{true, reply_text(outcome.value())};
}

// A reply text the body wrote itself is handed on, not copied.
inline Reply to_reply(Result<RawJson>&& outcome) {
  if (!outcome.ok()) return error_reply(outcome.error());
  return Reply{true, std::move(outcome).value().text};
}

}  // namespace qavo

/*
 * Gives each kind of success value its JSON text through overloads chosen by type, with strings
 * quoted and escaped.
 */
#include "lib/reply.hpp"

namespace qavo {

std::string json_string_text(std::string_view text) { return dump_compact(Json(std::string(text))); }

std::string reply_text(bool value) { return value ? "true" : "false"; }
std::string reply_text(const Json& value) { return dump_compact(value); }
std::string reply_text(const OrderedJson& value) { return dump_compact(value); }
// Passed on unchecked, so the body must have written valid JSON itself.
std::string reply_text(const RawJson& value) { return value.text; }
std::string reply_text(const std::string& value) { return json_string_text(value); }
std::string reply_text(const std::optional<std::string>& value) {
  return value ? json_string_text(*value) : std::string("null");
}
std::string reply_text(uint64_t value) { return std::to_string(value); }

}  // namespace qavo

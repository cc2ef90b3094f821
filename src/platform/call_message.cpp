/*
 * Turns the text a page posts into checked values the host can act on. The host strips the secret
 * first, splits the rest into command and arguments, and hands a plugin command's two parts to the
 * event parser when the queued call runs. No state is kept between these steps, and bad input
 * comes back as false, as nothing or as a refusal text.
 */
#include "platform/call_message.hpp"

#include "config/app_config.hpp"
#include "lib/json.hpp"
#include "lib/json_scan.hpp"

namespace qavo::platform {

bool valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  for (char c : name) {
    // Explicit ranges keep the test independent of the locale, and the bytes of a non-ASCII UTF-8
    // character match none of them.
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool strip_page_secret(std::string_view& text, std::string_view secret) {
  // An empty secret is refused outright, since every message begins with an empty prefix.
  if (secret.empty() || text.size() < secret.size() || text.compare(0, secret.size(), secret) != 0) return false;
  text.remove_prefix(secret.size());
  return true;
}

std::optional<CallText> parse_call_text(std::string_view text) {
  if (text.empty() || (text[0] != 'J' && text[0] != 'B')) return std::nullopt;
  const bool bytes = text[0] == 'B';
  // A bytes call has no argument part, so its name runs to the end of the text. For
  // J"greet"\n{"a":1} the newline is at 8: the name is the 7 characters from 1, the arguments
  // start at 9.
  const size_t newline = bytes ? text.size() : text.find('\n');
  if (newline == std::string_view::npos) return std::nullopt;
  // The name is one JSON string; the scanner bounds whatever else it may be.
  auto span = jsonscan::whole_value(text.substr(1, newline - 1));
  if (!span || span.value().empty() || span.value().front() != '"') return std::nullopt;
  auto name = jsonscan::read_string(span.value());
  if (!name) return std::nullopt;
  CallText call;
  call.command = std::move(name).value();
  call.bytesPayload = bytes;
  // The view aliases the caller's text, which must outlive it; the "{}" of a bytes call is a
  // literal and lasts.
  call.args = bytes ? std::string_view("{}") : text.substr(newline + 1);
  return call;
}

Result<EventOperation> parse_event_operation(std::string_view command, std::string_view argsJson) {
  constexpr std::string_view kPrefix = "plugin:event|";
  // Without the prefix the operation becomes empty, matches no name below and ends in the refusal;
  // "plugin:event|emit" leaves "emit".
  const std::string_view op = command.substr(command.rfind(kPrefix, 0) == 0 ? kPrefix.size() : command.size());
  EventOperation out;
  if (op == "listen") out.kind = EventOperation::Kind::Listen;
  else if (op == "unlisten") out.kind = EventOperation::Kind::Unlisten;
  else if (op == "emit") out.kind = EventOperation::Kind::Emit;
  else if (op == "emit_to") out.kind = EventOperation::Kind::EmitTo;
  else return fail(acl_refusal(command));

  // The payload is written back out into every listening page: a value
  // nested without bound would exhaust the stack on the way. Each argument
  // may nest as deep as a command's, inside the object that holds it.
  const std::string invalid = "invalid args for " + std::string(command);
  if (!jsonscan::within_nesting_limit(argsJson, jsonscan::kMaxNesting + 1))
    return fail(invalid + ": recursion limit exceeded");
  // Parsing without exceptions yields a discarded value on bad JSON, tested next.
  OrderedJson args = OrderedJson::parse(argsJson.begin(), argsJson.end(), nullptr, false);
  if (args.is_discarded() || !args.is_object()) return fail(invalid);
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto event = text("event");
  // Length is tested apart so that an overlong name gets its own text; an empty or missing one
  // gets the character text.
  if (event && event->size() > kMaxNameLength) {
    return fail("invalid event name: at most " + std::to_string(kMaxNameLength) + " characters are allowed");
  }
  if (!event || !valid_event_name(*event)) {
    return fail("invalid event name: only letters, digits, '-', '/', ':' and '_' are allowed");
  }
  out.event = std::move(*event);

  if (out.kind == EventOperation::Kind::Listen || out.kind == EventOperation::Kind::Unlisten) {
    const char* key = out.kind == EventOperation::Kind::Listen ? "handler" : "eventId";
    auto it = args.find(key);
    // A number written 3 passes, 3.0 or "3" does not.
    if (it == args.end() || !it->is_number_integer())
      return fail(std::string("invalid args: `") + key + "` must be a whole number");
    out.id = it->get<long long>();
    return out;
  }
  if (out.kind == EventOperation::Kind::EmitTo) {
    auto target = text("target");
    if (!target) return fail("invalid args: `target` must be a window label");
    if (target->size() > kMaxNameLength) {
      return fail("invalid args: `target` must be a window label of at most " + std::to_string(kMaxNameLength) +
                  " characters");
    }
    out.target = std::move(*target);
  }
  auto payload = args.find("payload");
  // Written out again from the parsed value, because delivery splices this text into a script.
  out.payloadJson = payload == args.end() ? "null" : dump_compact(*payload);
  return out;
}

}  // namespace qavo::platform

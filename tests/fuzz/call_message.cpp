// The script-message framing as a window receives it: the page secret, the
// call text in its string form or as {m, b} naming posted buffers by token,
// and the event operations with their payloads. Nothing is accepted without
// the secret, a token is taken once, and an accepted payload is bounded JSON.
//
// Input: one byte choosing the form, then the text m; for the object form
// the members of b follow m, each after a 0x1E byte as "name=token".

#include <map>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "lib/json.hpp"
#include "lib/json_scan.hpp"
#include "platform/call_message.hpp"

namespace {

constexpr std::string_view kSecret = "5ec4e7";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qavo::platform;
  if (size == 0) return 0;
  const bool object = data[0] & 1;
  const auto rest = qavo::fuzz::as_text(data + 1, size - 1);
  std::string_view text = rest;
  std::vector<std::pair<std::string, std::string>> members;
  if (object) {
    size_t cut = rest.find('\x1e');
    text = rest.substr(0, cut);
    while (cut != std::string_view::npos) {
      const size_t next = rest.find('\x1e', cut + 1);
      const auto member = rest.substr(cut + 1, next == std::string_view::npos ? std::string_view::npos : next - cut - 1);
      const size_t eq = member.find('=');
      members.emplace_back(std::string(member.substr(0, eq)),
                           eq == std::string_view::npos ? std::string() : std::string(member.substr(eq + 1)));
      cut = next;
    }
  }

  std::string_view body = text;
  const bool fromPage = strip_page_secret(body, kSecret);
  FUZZ_CHECK(fromPage == (text.substr(0, kSecret.size()) == kSecret), "secret check");
  std::string_view unchanged = text;
  FUZZ_CHECK(!strip_page_secret(unchanged, "") && unchanged == text, "an empty secret matched");
  if (!fromPage) return 0;  // refused before any buffer is touched

  // Posted buffers: each token is taken at most once.
  std::map<std::string, std::string> pending{{"t1", "\x89PNG"}, {"t2", std::string("\0\xff", 2)}};
  bool wellFormed = true;
  for (const auto& [name, token] : members) {
    auto it = pending.find(token);
    if (it == pending.end()) {
      wellFormed = false;
      break;
    }
    pending.erase(it);
  }
  if (!wellFormed) return 0;

  auto call = parse_call_text(body);
  if (!call) return 0;
  FUZZ_CHECK(call->bytesPayload == (body[0] == 'B'), "form");
  if (!call->bytesPayload) {
    FUZZ_CHECK(call->args == body.substr(body.find('\n') + 1), "arguments are the text after the first line break");
  }
  const std::string prefix = "plugin:event|";
  if (call->command.rfind(prefix, 0) != 0) return 0;

  auto op = parse_event_operation(call->command, call->args);
  if (!op) {
    FUZZ_CHECK(!op.error().empty(), "empty refusal");
    return 0;
  }
  FUZZ_CHECK(valid_event_name(op.value().event), op.value().event);
  FUZZ_CHECK(op.value().target.size() <= kMaxNameLength, "long target");
  using Kind = EventOperation::Kind;
  if (op.value().kind != Kind::Emit && op.value().kind != Kind::EmitTo) return 0;
  FUZZ_CHECK(qavo::jsonscan::within_nesting_limit(op.value().payloadJson), "payload nested beyond the limit");
  auto again = qavo::OrderedJson::parse(op.value().payloadJson, nullptr, false);
  FUZZ_CHECK(!again.is_discarded() && qavo::dump_compact(again) == op.value().payloadJson,
             "payload is not compact JSON");
  return 0;
}

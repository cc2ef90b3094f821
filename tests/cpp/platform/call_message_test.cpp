/*
 * Tables of raw strings go through parse_call_text, strip_page_secret and parse_event_operation,
 * and each row's result or error is compared with the exact value expected. The rows sit on both
 * sides of a limit where there is one: 128 and 129 for names, labels and nesting. What
 * strip_page_secret leaves in its view has the form that parse_call_text reads. Inputs of up to
 * 200000 brackets check that deep nesting comes back as an ordinary refusal.
 */
#include "platform/call_message.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qavo::platform {
namespace {

// Balanced arrays, so nested(2) is "[[]]": from depth 1 up the text is valid JSON, and a parser
// can object only to its depth.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(CallText, ReadsTheTwoFormsAndNothingElse) {
  struct Case {
    std::string text;
    std::optional<std::string> command;  // nullopt: malformed
    std::string args;
    bool bytes = false;
  };
  const Case cases[] = {
      {"J\"load_state\"\n{}", "load_state", "{}"},
      {"J \"a\\u0062c\" \n{\"x\":1}", "abc", "{\"x\":1}"},
      {"B\"save_binary_asset\"", "save_binary_asset", "{}", true},
      {"J\"x\"\n", "x", ""},
      {"", std::nullopt, ""},
      {"X\"load_state\"\n{}", std::nullopt, ""},
      {"J\"load_state\"", std::nullopt, ""},  // no line break
      {"J42\n{}", std::nullopt, ""},
      {"J\"a\" \"b\"\n{}", std::nullopt, ""},
      {"B\"a\"\n{}", std::nullopt, ""},
      {"J" + nested(200000) + "\n{}", std::nullopt, ""},
      {"J" + std::string(200000, '{') + "\n{}", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto got = parse_call_text(c.text);
    ASSERT_EQ(got.has_value(), c.command.has_value()) << c.text.substr(0, 40);
    // Malformed rows end here; their expected command is empty and must not be dereferenced below.
    if (!got) continue;
    EXPECT_EQ(got->command, *c.command);
    EXPECT_EQ(got->args, c.args);
    EXPECT_EQ(got->bytesPayload, c.bytes);
  }
}

TEST(PageSecret, OnlyAMessageBeginningWithTheSecretIsTaken) {
  const std::string secret = "0123456789abcdef";
  std::string_view text = "0123456789abcdefJ\"a\"\n{}";
  ASSERT_TRUE(strip_page_secret(text, secret));
  EXPECT_EQ(text, "J\"a\"\n{}");
  // In turn: no secret, one character short, a wrong first character, a text shorter than the
  // secret, and nothing at all.
  for (std::string_view other : {"J\"a\"\n{}", "0123456789abcdeJ\"a\"\n{}", "1123456789abcdefJ\"a\"\n{}", "0123", ""}) {
    std::string_view kept = other;
    EXPECT_FALSE(strip_page_secret(kept, secret)) << other;
    // A refusal must leave the caller's view as it was; only success moves it past the secret.
    EXPECT_EQ(kept, other);
  }
  std::string_view any = "J\"a\"\n{}";
  EXPECT_FALSE(strip_page_secret(any, ""));  // a window without a secret takes no call
}

TEST(EventOperation, ArgumentsAreCheckedAndBounded) {
  const std::string badName = "invalid event name: only letters, digits, '-', '/', ':' and '_' are allowed";
  const std::string longName = "invalid event name: at most 128 characters are allowed";
  struct Case {
    std::string command;
    std::string args;
    std::string outcome;  // "ok:<payload>" or the error text
  };
  const std::string e128(128, 'e');
  // Payload members keep their order (z before a), and a missing payload becomes null. Depth is
  // counted from the payload itself: 128 arrays pass, 129 do not. The emit_to row with unclosed
  // brackets still reports the recursion limit, so depth is noticed before the missing end. An
  // empty event name gets the character error, not the length one.
  const Case cases[] = {
      {"plugin:event|emit", R"({"event":"a-b/c:d_1","payload":{"z":1,"a":[true,null]}})", R"(ok:{"z":1,"a":[true,null]})"},
      {"plugin:event|emit", R"({"event":"x"})", "ok:null"},
      {"plugin:event|emit", "{\"event\":\"x\",\"payload\":" + nested(128) + "}", "ok:" + nested(128)},
      {"plugin:event|emit", "{\"event\":\"x\",\"payload\":" + nested(129) + "}",
       "invalid args for plugin:event|emit: recursion limit exceeded"},
      {"plugin:event|emit", "{\"event\":\"x\",\"payload\":" + nested(200000) + "}",
       "invalid args for plugin:event|emit: recursion limit exceeded"},
      {"plugin:event|emit_to", "{\"target\":\"main\",\"event\":\"x\",\"payload\":" + std::string(200000, '[') + "}",
       "invalid args for plugin:event|emit_to: recursion limit exceeded"},
      {"plugin:event|listen", "{\"event\":\"x\",\"handler\":" + nested(200000) + "}",
       "invalid args for plugin:event|listen: recursion limit exceeded"},
      {"plugin:event|emit", "[1]", "invalid args for plugin:event|emit"},
      {"plugin:event|emit", "{\"event\":", "invalid args for plugin:event|emit"},
      {"plugin:event|emit", R"({"event":"a b"})", badName},
      {"plugin:event|emit", R"({"event":""})", badName},
      {"plugin:event|emit", "{\"event\":\"" + e128 + "\"}", "ok:null"},
      {"plugin:event|emit", "{\"event\":\"" + e128 + "e\"}", longName},
      {"plugin:event|listen", "{\"event\":\"" + std::string(100000, 'e') + "\",\"handler\":1}", longName},
      {"plugin:event|listen", R"({"event":"x","handler":1.5})", "invalid args: `handler` must be a whole number"},
      {"plugin:event|unlisten", R"({"event":"x"})", "invalid args: `eventId` must be a whole number"},
      {"plugin:event|emit_to", R"({"event":"x"})", "invalid args: `target` must be a window label"},
      {"plugin:event|emit_to", "{\"event\":\"x\",\"target\":\"" + std::string(128, 't') + "\"}", "ok:null"},
      {"plugin:event|emit_to", "{\"event\":\"x\",\"target\":\"" + std::string(129, 't') + "\"}",
       "invalid args: `target` must be a window label of at most 128 characters"},
      {"plugin:event|destroy", R"({"event":"x"})", "Command plugin:event|destroy not allowed by ACL"},
  };
  for (const auto& c : cases) {
    auto got = parse_event_operation(c.command, c.args);
    // The "ok:" prefix lets one string column hold both results without a payload passing for an
    // error.
    const std::string outcome = got ? "ok:" + got.value().payloadJson : got.error();
    EXPECT_EQ(outcome, c.outcome) << c.command << " " << c.args.substr(0, 60);
  }
}

TEST(EventOperation, ListenAndEmitToCarryTheirValues) {
  auto listen = parse_event_operation("plugin:event|listen", R"({"event":"runtime-task-updated","handler":-7})");
  ASSERT_TRUE(listen) << listen.error();
  EXPECT_EQ(listen.value().kind, EventOperation::Kind::Listen);
  EXPECT_EQ(listen.value().event, "runtime-task-updated");
  // The handler number of a listen call arrives in id, and negative values are allowed.
  EXPECT_EQ(listen.value().id, -7);
  auto to = parse_event_operation("plugin:event|emit_to", R"({"target":"tool-roi","event":"e","payload":"\u00e9"})");
  ASSERT_TRUE(to) << to.error();
  EXPECT_EQ(to.value().kind, EventOperation::Kind::EmitTo);
  EXPECT_EQ(to.value().target, "tool-roi");
  EXPECT_EQ(to.value().payloadJson, "\"é\"");
}

}  // namespace
}  // namespace qavo::platform

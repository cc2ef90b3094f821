// Every argument kind against an absent key, null, a wrong type and a good
// value, read the way the dispatcher reads them.

#include <gtest/gtest.h>

#include <functional>

#include "lib/command_args.hpp"
#include "lib/record_readers.hpp"

namespace qavo {
namespace {

// Reads `key` of kind `kind` from {"k": <value>} (or {} when value is empty)
// and gives "ok:<what was read>" or the error text.
std::string read_kind(const std::string& kind, const std::string& value) {
  // The value is pasted in as raw JSON text, so a string needs its own quotes. Empty text means
  // the key is absent, which differs from null: "" gives {} and "null" gives {"k":null}.
  const std::string text = value.empty() ? "{}" : "{\"k\":" + value + "}";
  CommandArgs args("cmd_for_test", text, false);
  // Successes get the "ok:" mark and errors are returned untouched, so one string comparison
  // checks both the outcome and its content.
  auto show = [](const auto& r, auto describe) -> std::string {
    return r ? "ok:" + describe(r.value()) : r.error();
  };
  // An absent optional shows as "none", which keeps it apart from an empty string: that one reads
  // as "ok:" with nothing after it.
  auto opt = [](const auto& o, auto inner) -> std::string { return o ? inner(*o) : std::string("none"); };
  const auto str = [](const std::string& s) { return s; };
  const auto json = [](const Json& j) { return dump_compact(j); };
  if (kind == "string") return show(args.string("k"), str);
  if (kind == "optional string")
    return show(args.optional_string("k"), [&](const auto& o) { return opt(o, str); });
  if (kind == "JSON value") return show(args.json_value("k"), json);
  if (kind == "optional JSON value")
    return show(args.optional_json_value("k"), [&](const auto& o) { return opt(o, json); });
  if (kind == "byte array")
    return show(args.byte_array("k"), [](const std::vector<uint8_t>& b) { return std::to_string(b.size()) + " bytes"; });
  if (kind == "string array")
    return show(args.string_array("k"), [](const std::vector<std::string>& v) {
      std::string all;
      for (const auto& s : v) all += s + ";";
      return all;
    });
  if (kind == "optional count")
    return show(args.optional_count("k"), [&](const auto& o) { return opt(o, [](uint32_t n) { return std::to_string(n); }); });
  if (kind == "record")
    return show(args.runtime_query_options("k"), [](const RuntimeQueryOptions& o) { return o.kind; });
  // Carries no "ok:" mark and matches no expected text, so a misspelled kind in a table row fails
  // the test.
  return "unknown kind";
}

// Calls the record reader directly, without CommandArgs, so its errors come without the "invalid
// args" prefix.
std::string read_persisted_state_text(const std::string& text) {
  auto r = read_persisted_state(std::string_view(text));
  return r ? std::string("ok") : r.error();
}

TEST(CommandArgs, EveryKindAgainstAbsentNullWrongAndGood) {
  const std::string p = "invalid args `k` for command `cmd_for_test`: ";
  // A missing key names the command twice: once in the prefix shared by all argument errors and
  // once in the message itself.
  const std::string missing = p + "command cmd_for_test missing required key k";
  struct Case {
    std::string kind, value, expected;
  };
  // Null is where the kinds differ most: a required JSON value accepts it as a value, an optional
  // kind treats it like an absent key, and the other required kinds refuse it as a wrong type.
  // Limits are tested on both sides: 255 and 256 for a byte, 4294967295 (2^32 - 1) and 4294967296
  // for a count. A record may also come as an array of its fields in order, so ["asset"] sets
  // kind; unknown fields are ignored, while a repeated field is an error.
  const std::vector<Case> cases = {
      {"string", "", missing},
      {"string", "null", p + "invalid type: null, expected a string"},
      {"string", "[]", p + "invalid type: sequence, expected a string"},
      {"string", "\"a\\u0062\"", "ok:ab"},

      {"optional string", "", "ok:none"},
      {"optional string", "null", "ok:none"},
      {"optional string", "false", p + "invalid type: boolean `false`, expected a string"},
      {"optional string", "\"\"", "ok:"},

      {"JSON value", "", missing},
      {"JSON value", "null", "ok:null"},
      {"JSON value", "{\"b\":[1],\"a\":{\"d\":1,\"c\":2}}", "ok:{\"a\":{\"c\":2,\"d\":1},\"b\":[1]}"},

      {"optional JSON value", "", "ok:none"},
      {"optional JSON value", "null", "ok:none"},
      {"optional JSON value", "0", "ok:0"},

      {"byte array", "", missing},
      {"byte array", "null", p + "invalid type: null, expected a sequence"},
      {"byte array", "[0,255]", "ok:2 bytes"},
      {"byte array", "[256]", p + "invalid value: integer `256`, expected u8"},
      {"byte array", "\"AP8=\"", p + "invalid type: string \"AP8=\", expected a sequence"},

      {"string array", "", missing},
      {"string array", "null", p + "invalid type: null, expected a sequence"},
      {"string array", "[\"a\",\"b\"]", "ok:a;b;"},
      {"string array", "[\"a\",null]", p + "invalid type: null, expected a string"},

      {"optional count", "", "ok:none"},
      {"optional count", "null", "ok:none"},
      {"optional count", "0", "ok:0"},
      {"optional count", "12", "ok:12"},
      {"optional count", "4294967295", "ok:4294967295"},
      {"optional count", "4294967296", p + "invalid value: integer `4294967296`, expected u32"},
      {"optional count", "2.5", p + "invalid type: floating point `2.5`, expected u32"},
      {"optional count", "-1", p + "invalid value: integer `-1`, expected u32"},
      {"optional count", "\"3\"", p + "invalid type: string \"3\", expected u32"},

      {"record", "", missing},
      {"record", "null", p + "invalid type: null, expected struct RuntimeQueryOptions"},
      {"record", "{}", p + "missing field `kind`"},
      {"record", "{\"kind\":\"log\",\"kind\":\"log\"}", p + "duplicate field `kind`"},
      {"record", "[\"asset\"]", "ok:asset"},
      {"record", "{\"kind\":\"task\",\"unknown\":1}", "ok:task"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_kind(c.kind, c.value), c.expected) << c.kind << " / " << c.value;
}

TEST(CommandArgs, DeeplyNestedValuesAreRefusedNotCrashed) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string p = "invalid args `k` for command `cmd_for_test`: ";
  // The depth is counted from the argument's own value: 128 arrays pass although the enclosing
  // arguments object adds one more level to the whole text. One array more is refused.
  EXPECT_EQ(read_kind("JSON value", nested(128)), "ok:" + nested(128));
  EXPECT_EQ(read_kind("JSON value", nested(129)), p + "recursion limit exceeded");
  // A reader that recursed once per level without a limit could exhaust the stack on this input;
  // it has to end as an ordinary error.
  EXPECT_EQ(read_kind("optional JSON value", "{\"a\":" + nested(200000) + "}"), p + "recursion limit exceeded");
  // Brackets inside strings are text, not nesting.
  EXPECT_EQ(read_kind("JSON value", "\"" + std::string(500, '[') + "\""), "ok:\"" + std::string(500, '[') + "\"");
  auto state = read_persisted_state_text("{\"tasks\":[" + nested(300) + "],\"assets\":[],\"logs\":[],\"providers\":[]}");
  EXPECT_EQ(state, "recursion limit exceeded");
}

TEST(CommandArgs, UnreadableTextFailsTheFirstArgumentAskedFor) {
  // The text breaks at its 18th character, the } that meets the open array of b. Member a is
  // complete before that point, yet asking for it reports the error, because the text is judged as
  // a whole.
  CommandArgs args("cmd_for_test", R"({"a":"x","b":[1,2})", false);
  auto a = args.string("a");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "invalid args `a` for command `cmd_for_test`: expected `,` or `]` at line 1 column 18");
}

TEST(CommandArgs, LastOccurrenceOfAKeyWins) {
  // Repeated argument keys are tolerated, in contrast to repeated fields inside a record, which
  // are an error.
  CommandArgs args("cmd_for_test", R"({"k":"first","k":"second"})", false);
  auto k = args.string("k");
  ASSERT_TRUE(k) << k.error();
  EXPECT_EQ(k.value(), "second");
}

// A byte buffer handed over beside the JSON text is bytes only to the kinds
// that take bytes; every other kind refuses it as it is, even where a member
// of the same name in the JSON text would have been read.
TEST(CommandArgs, BinaryMembersAreBytesOnlyWhereBytesAreTaken) {
  // The key name is given twice, as a buffer here and as a string in the JSON text. The buffer
  // takes precedence, so asking for a string fails instead of falling back to the text.
  const std::vector<BinaryArg> binary = {{"bytes", {0, 7, 255}}, {"name", {65}}};
  CommandArgs args("cmd_for_test", R"({"other":"x","name":"in the text"})", false, &binary);
  auto bytes = args.byte_array("bytes");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes.value(), (std::vector<uint8_t>{0, 7, 255}));
  const std::string refused = "invalid type: byte buffer, expected a value that is not bytes";
  auto name = args.string("name");
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error(), "invalid args `name` for command `cmd_for_test`: " + refused);
  auto json = args.json_value("bytes");
  ASSERT_FALSE(json);
  EXPECT_EQ(json.error(), "invalid args `bytes` for command `cmd_for_test`: " + refused);
  ASSERT_FALSE(args.optional_string("bytes"));
  ASSERT_FALSE(args.optional_json_value("bytes"));
  ASSERT_FALSE(args.json_array("bytes"));
  ASSERT_FALSE(args.string_array("bytes"));
  EXPECT_EQ(args.string("other").value(), "x");

  // A buffer of zero bytes still counts as present: it gives an empty vector, not the missing-key
  // error.
  const std::vector<BinaryArg> empty = {{"bytes", {}}};
  CommandArgs none("cmd_for_test", "{}", false, &empty);
  ASSERT_TRUE(none.byte_array("bytes"));
  EXPECT_TRUE(none.byte_array("bytes").value().empty());

  // A bytes payload still answers with its own error, binary members or not.
  CommandArgs raw("cmd_for_test", "{}", true, &binary);
  // The bytes-payload flag outranks the binary members: the same buffer that was readable above is
  // refused once the flag is set.
  ASSERT_FALSE(raw.byte_array("bytes"));
  EXPECT_NE(raw.byte_array("bytes").error().find("bytes payload"), std::string::npos);
}

// A buffer handed over beside the JSON is lent to the command as it is (a
// 10 MB picture is not copied again); number arrays and errors read as
// byte_array reads them.
TEST(CommandArgs, ByteBufferLendsBinaryMembersAndReadsNumberArrays) {
  const std::vector<BinaryArg> binary = {{"bytes", {0, 7, 255}}};
  CommandArgs lent("cmd_for_test", "{}", false, &binary);
  auto buffer = lent.byte_buffer("bytes");
  ASSERT_TRUE(buffer);
  // Compares addresses, not contents: the result points into the caller's vector, so that vector
  // must outlive every use of the buffer.
  EXPECT_EQ(buffer.value(), &binary[0].bytes);

  CommandArgs parsed("cmd_for_test", R"({"bytes":[1,2,3],"bad":[1,256]})", false);
  auto numbers = parsed.byte_buffer("bytes");
  ASSERT_TRUE(numbers);
  // With no binary member there is nothing to lend, so the pointer leads to bytes built from the
  // number array and the contents are compared.
  EXPECT_EQ(*numbers.value(), (std::vector<uint8_t>{1, 2, 3}));
  auto bad = parsed.byte_buffer("bad");
  ASSERT_FALSE(bad);
  // Comparing with byte_array ties both readers to one error text for the element 256, whatever
  // its wording.
  EXPECT_EQ(bad.error(), parsed.byte_array("bad").error());
  ASSERT_FALSE(parsed.byte_buffer("missing"));

  CommandArgs raw("cmd_for_test", "{}", true, &binary);
  ASSERT_FALSE(raw.byte_buffer("bytes"));
}

}  // namespace
}  // namespace qavo

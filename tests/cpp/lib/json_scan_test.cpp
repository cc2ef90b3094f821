// The span scanner's conversions and the writing of replies.

#include <gtest/gtest.h>

#include "lib/json_scan.hpp"
#include "lib/reply.hpp"

namespace qavo {
namespace {

// Pins down the exact values and error texts of the jsonscan readers, and the JSON that to_reply
// writes. The scan tests feed literal text and compare either the decoded result or the whole
// error message, so changed wording fails here as surely as a changed value. The reply tests go
// the other way, from a Result holding a value or a failure to the text in Reply::json. The tests
// share no state and can run in any order.
TEST(JsonScan, ByteArrays) {
  struct Case {
    std::string text;
    std::vector<uint8_t> bytes;
    std::string error;  // "" when it reads
  };
  // Number errors quote the literal as written, so the 23-digit integer appears whole instead of
  // rounded or wrapped. The last text is built with an explicit length of 6: as a plain literal it
  // would end at the NUL and read as a valid empty array.
  const std::vector<Case> cases = {
      {"[]", {}, ""},
      {"[0,255]", {0, 255}, ""},
      {" [ 1 , 2 ,\n3 ] ", {1, 2, 3}, ""},
      {"[-0]", {0}, ""},
      {"[256]", {}, "invalid value: integer `256`, expected u8"},
      {"[1000]", {}, "invalid value: integer `1000`, expected u8"},
      {"[12345678901234567890123]", {}, "invalid value: integer `12345678901234567890123`, expected u8"},
      {"[1e2]", {}, "invalid type: floating point `1e2`, expected u8"},
      {"[1,\"2\"]", {}, "invalid type: string \"2\", expected u8"},
      {"[01]", {}, "expected `,` or `]`"},
      {"[1,]", {}, "expected value at line 1 column 1"},
      {"[1 2]", {}, "expected `,` or `]`"},
      {"[1,2", {}, "EOF while parsing a list"},
      {"\"AP8=\"", {}, "invalid type: string \"AP8=\", expected a sequence"},
      {"{}", {}, "invalid type: map, expected a sequence"},
      {"\"ab", {}, "invalid type: string, expected a sequence"},  // unterminated: named, not read again
      {std::string("[]\0[1]", 6), {}, "trailing characters"},
  };
  for (const auto& c : cases) {
    auto r = jsonscan::read_byte_array(c.text);
    if (c.error.empty()) {
      // ASSERT leaves the test here, so value() is not called on a failed result.
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(r.value(), c.bytes) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(JsonScan, NulEndsNoValue) {
  // The DOM reader would stop at the NUL and take the text before it.
  for (const std::string text : {std::string("[] \0 x", 6), std::string("{\"a\":1}\0", 8)}) {
    EXPECT_FALSE(jsonscan::parse_value(text)) << text;
  }
}

TEST(JsonScan, ObjectMembersAreSpansOfTheText) {
  // The inner string "]}" holds closing brackets, so a scan that counted brackets without
  // following strings would end the first member too early.
  const std::string text = R"( {"a" : [1, {"x": "]}"}], "b\u00e9":"q\"uote", "a": null } )";
  auto members = jsonscan::scan_object(text);
  ASSERT_TRUE(members) << members.error();
  // Both members named a are returned, in text order: scan_object does not merge duplicates, so a
  // caller has to decide what a repeated key means.
  ASSERT_EQ(members.value().size(), 3u);
  EXPECT_EQ(members.value()[0].key, "a");
  EXPECT_EQ(members.value()[0].value, R"([1, {"x": "]}"}])");
  EXPECT_EQ(members.value()[1].key, "b\xC3\xA9");
  EXPECT_EQ(members.value()[1].value, R"("q\"uote")");
  EXPECT_EQ(members.value()[2].value, "null");

  bool notObject = false;
  // A well-formed value that is not an object counts as success with the flag set, so a caller
  // must look at the flag and not only at the result.
  auto arr = jsonscan::scan_object("[1]", &notObject);
  ASSERT_TRUE(arr);
  EXPECT_TRUE(notObject);
  for (const char* bad : {"{\"a\":tru}", "{\"a\" 1}", "{\"a\":1,}", "{\"a\":\"x}", "{\"a\":[1}", "{\"a\":1} 2",
                          "{\"a\":\"\x01\"}", "{\"a\":\"\\q\"}", "{\"a\":01}"})
    EXPECT_FALSE(jsonscan::scan_object(bad)) << bad;
}

TEST(JsonScan, NestingBeyondTheLimitIsRefusedWithoutExhaustingTheStack) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // A member's value nests as deep as a value read on its own.
  auto members = jsonscan::scan_object("{\"a\":" + nested(128) + ",\"b\":1}");
  ASSERT_TRUE(members) << members.error();
  EXPECT_EQ(members.value().size(), 2u);
  // Depth 129 is the first one refused, whichever bracket reaches it: the second text gets there
  // with an object inside 128 arrays. The last text is never closed and still gets the depth
  // error, so depth is checked on the way in.
  const std::string tooDeep[] = {
      "{\"a\":" + nested(129) + "}",
      "{\"a\":" + std::string(128, '[') + "{}" + std::string(128, ']') + "}",
      "{\"a\":" + nested(200000) + ",\"b\":1}",
      "{\"a\":" + std::string(200000, '[') + "}",  // never closed
  };
  for (const auto& text : tooDeep) {
    auto refused = jsonscan::scan_object(text);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "recursion limit exceeded");
  }
  EXPECT_TRUE(jsonscan::whole_value(nested(128)));
  EXPECT_FALSE(jsonscan::whole_value(nested(129)));
  // The limit is on depth, not on the number of brackets: two arrays side by side open 256 but
  // never go deeper than 128.
  EXPECT_TRUE(jsonscan::within_nesting_limit(nested(128) + nested(128)));
  EXPECT_FALSE(jsonscan::within_nesting_limit(nested(129)));
  EXPECT_TRUE(jsonscan::within_nesting_limit("\"" + std::string(500, '{') + "\""));
}

TEST(JsonScan, StringsDecodeEscapesAndSurrogates) {
  EXPECT_EQ(jsonscan::read_string(R"("a\n\t\"\\\/")").value(), "a\n\t\"\\/");
  // The pair d83d de00 joins into one code point, 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
  // written as four bytes.
  EXPECT_EQ(jsonscan::read_string(R"("\u4f60\ud83d\ude00")").value(), "你\xF0\x9F\x98\x80");
  EXPECT_EQ(jsonscan::read_string(R"("\ud83d")").value(), "\xEF\xBF\xBD");  // lone surrogate
  // Kept as its own bytes on request, so that four different texts do not read alike.
  const std::pair<const char*, const char*> kept[] = {
      {R"("\ud800")", "\xED\xA0\x80"},
      {R"("\udc00")", "\xED\xB0\x80"},
      {R"("\udbff\u0041")", "\xED\xAF\xBF" "A"},
      {R"("\ud800\ud800")", "\xED\xA0\x80\xED\xA0\x80"},
      {R"("\ufffd")", "\xEF\xBF\xBD"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [json, bytes] : kept) EXPECT_EQ(jsonscan::read_string(json, true).value(), bytes) << json;
  EXPECT_EQ(jsonscan::read_string("null").error(), "invalid type: null, expected a string");
}

TEST(Replies, ValuesAreWrittenAsJson) {
  EXPECT_EQ(to_reply(Result<bool>(true)).json, "true");
  EXPECT_EQ(to_reply(Result<bool>(false)).json, "false");
  EXPECT_EQ(to_reply(Result<uint64_t>(uint64_t{18446744073709551615u})).json, "18446744073709551615");
  EXPECT_EQ(to_reply(Result<std::optional<std::string>>(std::optional<std::string>{})).json, "null");
  EXPECT_EQ(to_reply(Result<std::optional<std::string>>(std::optional<std::string>("/a"))).json, "\"/a\"");
  // The member b stays ahead of a, so raw JSON goes out as it stands, without being parsed and
  // sorted.
  EXPECT_EQ(to_reply(Result<RawJson>(RawJson{"[{\"b\":1,\"a\":2}]"})).json, "[{\"b\":1,\"a\":2}]");

  // Host records keep declared order; passed-through JSON is sorted at every depth.
  OrderedJson record;
  record["available"] = true;
  record["ready"] = false;
  record["fallbackReason"] = nullptr;
  EXPECT_EQ(to_reply(Result<OrderedJson>(record)).json, R"({"available":true,"ready":false,"fallbackReason":null})");
  Json passed = Json::parse(R"({"z":{"b":1,"a":2},"a":[{"y":1,"x":2}]})");
  EXPECT_EQ(to_reply(Result<Json>(passed)).json, R"({"a":[{"x":2,"y":1}],"z":{"a":2,"b":1}})");
}

TEST(Replies, InvalidUtf8BecomesReplacementCharacter) {
  // FF and FE cannot occur in UTF-8. Each is replaced on its own, which is why two replacement
  // characters are expected below.
  const std::string badName = std::string("photo-") + "\xFF\xFE" + ".png";
  OrderedJson record;
  record["filePath"] = badName;
  const Reply r = to_reply(Result<OrderedJson>(record));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, "{\"filePath\":\"photo-\xEF\xBF\xBD\xEF\xBF\xBD.png\"}");
  const Reply e = to_reply(Result<bool>(fail("file_not_found: 读取失败：" + badName)));
  EXPECT_FALSE(e.ok);
  EXPECT_EQ(Json::parse(e.json).get<std::string>(), "file_not_found: 读取失败：photo-\xEF\xBF\xBD\xEF\xBF\xBD.png");
  EXPECT_EQ(to_reply(Result<std::string>(std::string("\xC3"))).json, "\"\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace qavo

// The reading rules of the records taken from JSON.

#include <gtest/gtest.h>

#include "lib/record_readers.hpp"

namespace qavo {
namespace {

// Checks how JSON text becomes query options, prune options, clean-up options and persisted state.
// Each reader accepts an object or an array whose elements are matched to the fields by position,
// and returns a Result with either the record or an error text. One table compares the error texts
// of all four readers; the later tests look at the fields of records that read well, mainly at
// what an absent or null member turns into. This constant is a complete prune record with nine
// different numbers, so a value landing in the wrong field shows up.
const char* kPrune =
    R"({"errorRetentionDays":30,"warningRetentionDays":14,"infoRetentionDays":7,"debugRetentionDays":1,)"
    R"("shortRetentionDays":2,"keepErrors":500,"keepWarnings":400,"keepInfo":300,"keepDebug":100})";

TEST(RecordReaders, FailuresNameTheProblem) {
  struct Case {
    std::string what;
    std::function<std::string()> read;  // the error text, or "<ok>"
    std::string expected;
  };
  // This helper and the three after it return a closure holding its own copy of the text. Nothing
  // is read until the loop at the end calls it, and success is folded into "<ok>" so that one
  // string comparison covers both outcomes.
  auto query = [](std::string text) {
    return [text] {
      auto r = read_runtime_query_options(text);
      return r ? std::string("<ok>") : r.error();
    };
  };
  auto prune = [](std::string text) {
    return [text] {
      auto r = read_log_prune_options(text);
      return r ? std::string("<ok>") : r.error();
    };
  };
  auto cleanup = [](std::string text) {
    return [text] {
      auto r = read_storage_cleanup_options(text);
      return r ? std::string("<ok>") : r.error();
    };
  };
  auto state = [](std::string text) {
    return [text] {
      // The view points into the string captured by the closure, which outlives the call.
      auto r = read_persisted_state(std::string_view(text));
      return r ? std::string("<ok>") : r.error();
    };
  };
  // Several rows sit one step past a limit: 4294967296 is 2^32, 18446744073709551616 is 2^64, and
  // the long array has a thirteenth element where twelve are accepted. Columns count from 1: the
  // broken text has 14 characters and fails at column 15, and the stray x is character 51. With
  // several fields missing, the first in declared order is named. A value of the wrong type is
  // reported ahead of missing fields, as the null prune number shows.
  const std::vector<Case> cases = {
      {"missing kind", query(R"({"limit":5})"), "missing field `kind`"},
      {"duplicate kind", query(R"({"kind":"log","kind":"task"})"), "duplicate field `kind`"},
      {"duplicate undeclared member is ignored", query(R"({"kind":"log","x":1,"x":2})"), "<ok>"},
      {"kind of wrong type", query(R"({"kind":5})"), "invalid type: integer `5`, expected a string"},
      {"limit as text", query(R"({"kind":"log","limit":"5"})"), "invalid type: string \"5\", expected u32"},
      {"limit too large", query(R"({"kind":"log","limit":4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {"limit negative", query(R"({"kind":"log","offset":-1})"), "invalid value: integer `-1`, expected u32"},
      {"limit fractional", query(R"({"kind":"log","limit":2.5})"), "invalid type: floating point `2.5`, expected u32"},
      {"not an object", query(R"("log")"), "invalid type: string \"log\", expected struct RuntimeQueryOptions"},
      {"array too long", query(R"(["log",1,2,null,null,null,null,null,null,null,null,null,9])"),
       "invalid length 13, expected fewer elements in array"},
      {"broken text", query(R"({"kind":"log",)"), "EOF while parsing an object at line 1 column 15"},
      {"prune missing last", prune(R"({"errorRetentionDays":30})"), "missing field `warningRetentionDays`"},
      {"prune null number", prune(R"({"errorRetentionDays":null})"), "invalid type: null, expected u64"},
      {"prune array too short", prune("[1,2,3]"), "invalid length 3, expected struct LogPruneOptions with 9 elements"},
      {"prune beyond u64", prune(R"({"errorRetentionDays":18446744073709551616})"),
       "invalid value: integer `18446744073709551616`, expected u64"},
      {"cleanup missing", cleanup(R"({"workspaceDir":null,"logRetentionDays":1})"), "missing field `tempRetentionDays`"},
      {"state missing providers", state(R"({"tasks":[],"assets":[],"logs":[]})"), "missing field `providers`"},
      {"state duplicate tasks", state(R"({"tasks":[],"tasks":[],"assets":[],"logs":[],"providers":[]})"),
       "duplicate field `tasks`"},
      {"state tasks null", state(R"({"tasks":null,"assets":[],"logs":[],"providers":[]})"),
       "invalid type: null, expected a sequence"},
      {"state key presence not boolean", state(R"({"tasks":[],"assets":[],"logs":[],"providers":[],"keyPresence":{"a":1}})"),
       "invalid type: integer `1`, expected a boolean"},
      {"state trailing text", state(R"({"tasks":[],"assets":[],"logs":[],"providers":[]} x)"),
       "trailing characters at line 1 column 51"},
  };
  // EXPECT rather than ASSERT, so one wrong message does not hide the rows after it.
  for (const auto& c : cases) EXPECT_EQ(c.read(), c.expected) << c.what;
}

TEST(RecordReaders, QueryOptionsObjectAndArrayForms) {
  auto o = read_runtime_query_options(
      R"({"kind":"task","limit":4294967295,"offset":0,"query":"主图","status":null,"extra":{"a":[1]},"sort":"oldest"})");
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o.value().kind, "task");
  // 4294967295 is the largest u32 and must read unchanged; one more is refused in the table above.
  EXPECT_EQ(o.value().limit, 4294967295u);
  EXPECT_EQ(o.value().offset, 0u);
  EXPECT_EQ(o.value().query, "主图");
  // A null status and an absent createdAfter both read as no value, whereas the offset of 0 above
  // is a value of its own. The unknown member extra is skipped, nested content included.
  EXPECT_FALSE(o.value().status.has_value());
  EXPECT_FALSE(o.value().createdAfter.has_value());
  EXPECT_EQ(o.value().sort, "oldest");
  EXPECT_FALSE(o.value().id.has_value());
  auto byId = read_runtime_query_options(R"({"kind":"task","id":"task_1"})");
  ASSERT_TRUE(byId) << byId.error();
  EXPECT_EQ(byId.value().id, "task_1");

  // By position the elements are kind, limit, offset and createdAfter, so the order of the fields
  // is part of the format. An array that stops early leaves the remaining optional fields unset;
  // the prune reader refuses a short array because its fields are required.
  auto a = read_runtime_query_options(R"(["log",10,null,"2026-01-01T00:00:00Z"])");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a.value().kind, "log");
  EXPECT_EQ(a.value().limit, 10u);
  EXPECT_FALSE(a.value().offset.has_value());
  EXPECT_EQ(a.value().createdAfter, "2026-01-01T00:00:00Z");
  EXPECT_FALSE(a.value().sort.has_value());
}

TEST(RecordReaders, PruneAndCleanupNumbers) {
  auto p = read_log_prune_options(kPrune);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p.value().errorRetentionDays, 30u);
  EXPECT_EQ(p.value().shortRetentionDays, 2u);
  EXPECT_EQ(p.value().keepDebug, 100u);

  // The fourth element lands in debugRetentionDays and the ninth in keepDebug. The last number is
  // the largest u64, which a detour through a double would round up to 2^64.
  auto arr = read_log_prune_options("[1,2,3,4,5,6,7,8,18446744073709551615]");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr.value().debugRetentionDays, 4u);
  EXPECT_EQ(arr.value().keepDebug, UINT64_MAX);

  auto c = read_storage_cleanup_options(
      R"({"logRetentionDays":0,"tempRetentionDays":7,"exportRetentionDays":0,"videoRetentionDays":0})");
  ASSERT_TRUE(c) << c.error();
  EXPECT_FALSE(c.value().workspaceDir.has_value());
  EXPECT_EQ(c.value().tempRetentionDays, 7u);
  // In the array form workspaceDir comes first, followed by the four day counts, so 4 ends up as
  // the video days.
  auto ca = read_storage_cleanup_options(R"(["/data/ws",1,2,3,4])");
  ASSERT_TRUE(ca) << ca.error();
  EXPECT_EQ(ca.value().workspaceDir, "/data/ws");
  EXPECT_EQ(ca.value().videoRetentionDays, 4u);

  // The start-up clean-up leaves the video step out: it reads as 0.
  auto noVideo = read_storage_cleanup_options(R"({"logRetentionDays":0,"tempRetentionDays":7,"exportRetentionDays":0})");
  ASSERT_TRUE(noVideo) << noVideo.error();
  EXPECT_EQ(noVideo.value().videoRetentionDays, 0u);
  // Only the video days may be left out. A missing tempRetentionDays is still an error, not a
  // zero.
  auto noTemp = read_storage_cleanup_options(R"({"logRetentionDays":0,"exportRetentionDays":0})");
  ASSERT_FALSE(noTemp);
  EXPECT_EQ(noTemp.error(), "missing field `tempRetentionDays`");
}

TEST(RecordReaders, PersistedStateKeepsValuesAndDefaultsOptionals) {
  auto s = read_persisted_state(std::string_view(
      R"({"tasks":[{"id":"t1","n":1}],"assets":[],"logs":[{"id":"l1"}],"providers":[{"id":"p","b":2,"a":1}],)"
      R"("keyPresence":{"p":true,"q":false},"roiHistory":null,"preferences":{"theme":"dark"}})"));
  ASSERT_TRUE(s) << s.error();
  const PersistedState& v = s.value();
  ASSERT_EQ(v.tasks.size(), 1u);
  EXPECT_EQ(v.tasks[0]["id"], "t1");
  EXPECT_EQ(v.logs.size(), 1u);
  EXPECT_EQ(dump_compact(v.providers[0]), R"({"a":1,"b":2,"id":"p"})");  // passed through sorted
  EXPECT_EQ(v.keyPresence, (std::map<std::string, bool>{{"p", true}, {"q", false}}));
  // A null roiHistory and an absent toolRuns both give an empty list. The required lists are
  // stricter: null for tasks is an error in the table above.
  EXPECT_TRUE(v.roiHistory.empty());
  EXPECT_TRUE(v.toolRuns.empty());
  ASSERT_TRUE(v.preferences.has_value());
  EXPECT_EQ((*v.preferences)["theme"], "dark");

  // Four empty lists are the tasks, assets, logs and providers; everything after them may be left
  // off.
  auto minimal = read_persisted_state(std::string_view(R"([[],[],[],[]])"));
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_FALSE(minimal.value().preferences.has_value());

  // The same rules apply to JSON that is already parsed, and a null preferences gives no value
  // rather than a stored JSON null.
  auto fromValue = read_persisted_state_value(Json::parse(R"({"tasks":[],"assets":[],"logs":[],"providers":[],"preferences":null})"));
  ASSERT_TRUE(fromValue) << fromValue.error();
  EXPECT_FALSE(fromValue.value().preferences.has_value());
}

}  // namespace
}  // namespace qavo

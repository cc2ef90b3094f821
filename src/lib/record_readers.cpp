/*
 * Turns JSON text into typed records in two steps. collect_fields scans the outer value and fills
 * one raw text span per declared field, from an object by name or from an array by position. The
 * reader then converts those spans in table order and stops at the first error. The constexpr
 * tables tie the steps together: a field's index is its place in the array form and also the index
 * its reader uses. The spans point into the input text, so that text must stay alive until the
 * reader returns.
 */
#include "lib/record_readers.hpp"

#include <array>
#include <cstdint>
#include <span>

#include "lib/json_scan.hpp"

namespace qavo {
namespace {

// One row of a field table; its position in the table matters as much as its name.
struct FieldDecl {
  std::string_view name;
  bool required;
};

using Spans = std::vector<std::optional<std::string_view>>;

// Finds the text of each declared member, from the object form or the array
// form. A null value of an optional member counts as absent.
Result<Spans> collect_fields(std::string_view text, std::string_view structName, std::span<const FieldDecl> fields) {
  // Slot f belongs to fields[f]; an empty slot means the member was not given.
  Spans spans(fields.size());
  bool notObject = false;
  auto members = jsonscan::scan_object(text, &notObject);
  if (!members) return fail(members.error());
  if (!notObject) {
    for (const auto& m : members.value()) {
      for (size_t f = 0; f < fields.size(); ++f) {
        if (m.key != fields[f].name) continue;
        // Nulls are still in their slots at this point, so {"limit":null,"limit":1} is a duplicate
        // too.
        if (spans[f]) return fail("duplicate field `" + std::string(fields[f].name) + "`");
        spans[f] = m.value;
        break;
      }
    }
  } else {
    // Only text that is not an object gets here; a malformed object has already failed above.
    bool notArray = false;
    auto elements = jsonscan::scan_array(text, &notArray);
    if (!elements) return fail(elements.error());
    const std::string expected = "struct " + std::string(structName);
    if (notArray) {
      auto span = jsonscan::whole_value(text);
      return fail(jsonscan::invalid_type(span ? span.value() : text, expected));
    }
    const auto& items = elements.value();
    if (items.size() > fields.size())
      return fail("invalid length " + std::to_string(items.size()) + ", expected fewer elements in array");
    // A short array is accepted as long as only optional fields are cut off. For the eight
    // PersistedState fields, four elements are enough, while three fail at index 3 with "invalid
    // length 3, expected struct PersistedState with 8 elements".
    for (size_t f = 0; f < fields.size(); ++f) {
      if (f < items.size()) {
        spans[f] = items[f];
      } else if (fields[f].required) {
        return fail("invalid length " + std::to_string(items.size()) + ", expected " + expected + " with " +
                    std::to_string(fields.size()) + " elements");
      }
    }
  }
  // Clearing nulls here lets the readers test presence alone. The null of a required member keeps
  // its span and is left to that member's converter to judge.
  for (size_t f = 0; f < fields.size(); ++f)
    if (spans[f] && !fields[f].required && jsonscan::is_null(*spans[f])) spans[f].reset();
  return spans;
}

// The span of a required member; members are converted in declaration order,
// so a missing member is reported where it would have been read.
template <size_t N>
Result<std::string_view> required(const Spans& spans, const std::array<FieldDecl, N>& fields, size_t index) {
  // For {} the query reader reports "missing field `kind`", taking the name from the table row.
  if (!spans[index]) return fail("missing field `" + std::string(fields[index].name) + "`");
  return *spans[index];
}

Result<Json> parse_json(std::string_view span) { return jsonscan::parse_value(span); }

// Keeps the element order; one element that cannot be parsed fails the whole array.
Result<std::vector<Json>> read_json_array(std::string_view span) {
  bool notArray = false;
  auto elements = jsonscan::scan_array(span, &notArray);
  if (!elements) return fail(elements.error());
  if (notArray) return fail(jsonscan::invalid_type(span, "a sequence"));
  std::vector<Json> out;
  out.reserve(elements.value().size());
  for (auto element : elements.value()) {
    auto value = parse_json(element);
    if (!value) return fail(value.error());
    out.push_back(std::move(value).value());
  }
  return out;
}

// If a key repeats inside the map, the later value wins; the duplicate rule covers only declared
// members.
Result<std::map<std::string, bool>> read_bool_map(std::string_view span) {
  bool notObject = false;
  auto members = jsonscan::scan_object(span, &notObject);
  if (!members) return fail(members.error());
  if (notObject) return fail(jsonscan::invalid_type(span, "a map"));
  std::map<std::string, bool> out;
  for (const auto& m : members.value()) {
    const std::string_view v = m.value;
    // Compares the raw JSON text, so a quoted "true" or a 1 is refused.
    if (v != "true" && v != "false") return fail(jsonscan::invalid_type(v, "a boolean"));
    out[m.key] = v == "true";
  }
  return out;
}

// An empty string that was given stays a value, distinct from an absent one.
Result<std::optional<std::string>> read_optional_string(const std::optional<std::string_view>& span) {
  if (!span) return std::optional<std::string>{};
  auto text = jsonscan::read_string(*span);
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(text).value());
}

// Assigns the value of a member or returns its error from the enclosing reader.
#define QAVO_READ(target, expr)              \
  do {                                       \
    auto qavo_read_r = (expr);               \
    if (!qavo_read_r) return fail(qavo_read_r.error()); \
    target = std::move(qavo_read_r).value(); \
  } while (0)

// The first four rows must line up with arrays[] in read_persisted_state, and the rest with s[4]
// to s[7]. Inserting a row in the middle shifts both, and the array form as well.
constexpr std::array<FieldDecl, 8> kPersistedStateFields{{{"tasks", true},
                                                          {"assets", true},
                                                          {"logs", true},
                                                          {"providers", true},
                                                          {"keyPresence", false},
                                                          {"roiHistory", false},
                                                          {"toolRuns", false},
                                                          {"preferences", false}}};

// Only the first row is required, so an array holding just the kind is a complete query.
constexpr std::array<FieldDecl, 12> kQueryFields{{{"kind", true},
                                                  {"limit", false},
                                                  {"offset", false},
                                                  {"createdAfter", false},
                                                  {"query", false},
                                                  {"status", false},
                                                  {"level", false},
                                                  {"category", false},
                                                  {"toolId", false},
                                                  {"assetCategory", false},
                                                  {"sort", false},
                                                  {"id", false}}};

// With every row required, the array form needs exactly nine elements.
constexpr std::array<FieldDecl, 9> kPruneFields{{{"errorRetentionDays", true},
                                                 {"warningRetentionDays", true},
                                                 {"infoRetentionDays", true},
                                                 {"debugRetentionDays", true},
                                                 {"shortRetentionDays", true},
                                                 {"keepErrors", true},
                                                 {"keepWarnings", true},
                                                 {"keepInfo", true},
                                                 {"keepDebug", true}}};

// The optional first row cannot be left out of the array form, only set to null: [null,7,3,30]
// gives no workspaceDir, 7, 3 and 30 for the next three, and no video value.
constexpr std::array<FieldDecl, 5> kCleanupFields{{{"workspaceDir", false},
                                                   {"logRetentionDays", true},
                                                   {"tempRetentionDays", true},
                                                   {"exportRetentionDays", true},
                                                   {"videoRetentionDays", false}}};

Result<uint64_t> read_u64(std::string_view span) { return jsonscan::read_unsigned(span, UINT64_MAX, "u64"); }

// The range check comes before the cast, so 4294967296 is an error and does not wrap to 0.
Result<std::optional<uint32_t>> read_optional_u32(const std::optional<std::string_view>& span) {
  if (!span) return std::optional<uint32_t>{};
  auto v = jsonscan::read_unsigned(*span, UINT32_MAX, "u32");
  if (!v) return fail(v.error());
  return std::optional<uint32_t>(static_cast<uint32_t>(v.value()));
}

}  // namespace

Result<PersistedState> read_persisted_state(std::string_view jsonText) {
  auto spans = collect_fields(jsonText, "PersistedState", kPersistedStateFields);
  if (!spans) return fail(spans.error());
  const Spans& s = spans.value();
  PersistedState state;
  // Same order as the first four table rows, which lets one loop read them all.
  std::vector<Json>* arrays[] = {&state.tasks, &state.assets, &state.logs, &state.providers};
  for (size_t f = 0; f < 4; ++f) {
    std::string_view span;
    QAVO_READ(span, required(s, kPersistedStateFields, f));
    QAVO_READ(*arrays[f], read_json_array(span));
  }
  // An absent optional member leaves the default that PersistedState gave it.
  if (s[4]) QAVO_READ(state.keyPresence, read_bool_map(*s[4]));
  if (s[5]) QAVO_READ(state.roiHistory, read_json_array(*s[5]));
  if (s[6]) QAVO_READ(state.toolRuns, read_json_array(*s[6]));
  // Takes a JSON value of any shape, unlike the members above, which must be arrays or a map.
  if (s[7]) QAVO_READ(state.preferences, parse_json(*s[7]));
  return state;
}

// Writes the value out and reads it back, so both entry points apply the same rules and give the
// same error texts.
Result<PersistedState> read_persisted_state_value(const Json& value) {
  const std::string text = dump_compact(value);
  return read_persisted_state(std::string_view(text));
}

// The order of the reads decides which error is seen: {"limit":"x"} fails for the missing kind,
// not for the bad limit.
Result<RuntimeQueryOptions> read_runtime_query_options(std::string_view jsonText) {
  auto spans = collect_fields(jsonText, "RuntimeQueryOptions", kQueryFields);
  if (!spans) return fail(spans.error());
  const Spans& s = spans.value();
  RuntimeQueryOptions o;
  std::string_view kind;
  QAVO_READ(kind, required(s, kQueryFields, 0));
  QAVO_READ(o.kind, jsonscan::read_string(kind));
  QAVO_READ(o.limit, read_optional_u32(s[1]));
  QAVO_READ(o.offset, read_optional_u32(s[2]));
  QAVO_READ(o.createdAfter, read_optional_string(s[3]));
  QAVO_READ(o.query, read_optional_string(s[4]));
  QAVO_READ(o.status, read_optional_string(s[5]));
  QAVO_READ(o.level, read_optional_string(s[6]));
  QAVO_READ(o.category, read_optional_string(s[7]));
  QAVO_READ(o.toolId, read_optional_string(s[8]));
  QAVO_READ(o.assetCategory, read_optional_string(s[9]));
  QAVO_READ(o.sort, read_optional_string(s[10]));
  QAVO_READ(o.id, read_optional_string(s[11]));
  return o;
}

Result<LogPruneOptions> read_log_prune_options(std::string_view jsonText) {
  auto spans = collect_fields(jsonText, "LogPruneOptions", kPruneFields);
  if (!spans) return fail(spans.error());
  const Spans& s = spans.value();
  LogPruneOptions o;
  // Must follow kPruneFields row by row. The keep members are numbers like the day counts, so true
  // is refused for them.
  uint64_t* targets[] = {&o.errorRetentionDays, &o.warningRetentionDays, &o.infoRetentionDays,
                         &o.debugRetentionDays, &o.shortRetentionDays,   &o.keepErrors,
                         &o.keepWarnings,       &o.keepInfo,             &o.keepDebug};
  for (size_t f = 0; f < kPruneFields.size(); ++f) {
    std::string_view span;
    QAVO_READ(span, required(s, kPruneFields, f));
    QAVO_READ(*targets[f], read_u64(span));
  }
  return o;
}

Result<StorageCleanupOptions> read_storage_cleanup_options(std::string_view jsonText) {
  auto spans = collect_fields(jsonText, "StorageCleanupOptions", kCleanupFields);
  if (!spans) return fail(spans.error());
  const Spans& s = spans.value();
  StorageCleanupOptions o;
  QAVO_READ(o.workspaceDir, read_optional_string(s[0]));
  // The targets start at row 1, since row 0 is a string; hence targets[f - 1], with row 4 going to
  // videoRetentionDays. A new numeric row needs a target at the matching place.
  uint64_t* targets[] = {&o.logRetentionDays, &o.tempRetentionDays, &o.exportRetentionDays, &o.videoRetentionDays};
  for (size_t f = 1; f < kCleanupFields.size(); ++f) {
    // The video step is the only optional one: absent means 0 (skipped).
    if (!kCleanupFields[f].required && !s[f]) continue;
    std::string_view span;
    QAVO_READ(span, required(s, kCleanupFields, f));
    QAVO_READ(*targets[f - 1], read_u64(span));
  }
  return o;
}

}  // namespace qavo

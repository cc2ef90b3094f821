/*
 * Looks up each argument in one of two places: the byte buffers handed over beside the JSON, or
 * the members of the JSON text. The typed readers go through find, directly or by way of require,
 * which adds the rule that the key must be present, and then convert the span they get. The byte
 * readers try the buffers first. Errors name the key and the command, and the scan result is kept
 * between calls, so one object serves one call and is not for use by several threads at once.
 */
#include "lib/command_args.hpp"

#include "lib/record_readers.hpp"

namespace qavo {

std::string CommandArgs::prefix(std::string_view key) const {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: ";
}

Error CommandArgs::ill_typed(std::string_view key, const std::string& description) const {
  return Error{prefix(key) + description};
}

// Searched from the back, so the last of several buffers with the same key wins, as with JSON
// members. The pointer leads into the caller's vector and is valid only as long as that stays
// unchanged.
const BinaryArg* CommandArgs::binary_member(std::string_view key) const {
  if (!binary_) return nullptr;
  for (auto it = binary_->rbegin(); it != binary_->rend(); ++it)
    if (it->key == key) return &*it;
  return nullptr;
}

// Tells three outcomes apart: an error, an absent key (an empty optional) and a span. The span is
// a view into the argument text, so that text must outlive this object and whatever still uses the
// span.
Result<std::optional<std::string_view>> CommandArgs::find(std::string_view key) {
  // A bytes payload has no keys, so even an optional argument fails here instead of passing as
  // absent.
  if (rawBytes_) {
    return Error{prefix(key) + "command " + std::string(command_) + " expected a value for key " + std::string(key) +
                 " but the IPC call used a bytes payload"};
  }
  // Bytes only where the command takes bytes (byte_array and byte_buffer
  // never come here for one): read as text or JSON, a picture would become
  // a number array many times its size before being refused or stored.
  if (binary_member(key)) return ill_typed(key, "invalid type: byte buffer, expected a value that is not bytes");
  // The flag goes up before the scan, so unreadable text is not scanned again: its stored error is
  // repeated for every later key.
  if (!scanned_) {
    scanned_ = true;
    if (text_.find_first_not_of(" \t\r\n") == std::string_view::npos) {
      notObject_ = true;  // no arguments at all: every key is absent
    } else {
      auto members = jsonscan::scan_object(text_, &notObject_);
      if (members)
        members_ = std::move(members).value();
      else
        scanError_ = members.error();
    }
  }
  if (scanError_) return ill_typed(key, *scanError_);
  // The last occurrence wins, as when the object is read into a map.
  for (auto it = members_.rbegin(); it != members_.rend(); ++it)
    if (it->key == key) return std::optional<std::string_view>(it->value);
  return std::optional<std::string_view>{};
}

// A JSON null counts as present here; whether it is acceptable is up to the reader that converts
// the span.
Result<std::string_view> CommandArgs::require(std::string_view key) {
  auto span = find(key);
  if (!span) return fail(span.error());
  // For delete_runtime_record with only a kind given, asking for id ends in "command
  // delete_runtime_record missing required key id", after the usual prefix.
  if (!span.value())
    return Error{prefix(key) + "command " + std::string(command_) + " missing required key " + std::string(key)};
  return *span.value();
}

// Converts a present span with `read`, wrapping its error in the argument prefix.
#define QAVO_CONVERT(key, span, read)            \
  auto converted = (read);                       \
  if (!converted) return ill_typed(key, converted.error())

// A lookup error already carries the prefix and is passed on as it is; wrapping it again would
// double it. Only a conversion error still needs the prefix, and the macro adds it. The macro also
// declares the variable converted, so it can be used once per scope.
Result<std::string> CommandArgs::string(std::string_view key) {
  auto span = require(key);
  if (!span) return fail(span.error());
  QAVO_CONVERT(key, span.value(), jsonscan::read_string(span.value()));
  return std::move(converted).value();
}

Result<std::string> CommandArgs::exact_string(std::string_view key) {
  auto span = require(key);
  if (!span) return fail(span.error());
  QAVO_CONVERT(key, span.value(), jsonscan::read_string(span.value(), /*keepLoneSurrogates=*/true));
  return std::move(converted).value();
}

// Absent and null both give an empty optional, while a present value of the wrong kind is still an
// error and not treated as missing.
Result<std::optional<std::string>> CommandArgs::optional_string(std::string_view key) {
  auto span = find(key);
  if (!span) return fail(span.error());
  if (!span.value() || jsonscan::is_null(*span.value())) return std::optional<std::string>{};
  QAVO_CONVERT(key, *span.value(), jsonscan::read_string(*span.value()));
  return std::optional<std::string>(std::move(converted).value());
}

using jsonscan::parse_value;

Result<Json> CommandArgs::json_value(std::string_view key) {
  auto span = require(key);
  if (!span) return fail(span.error());
  QAVO_CONVERT(key, span.value(), parse_value(span.value()));
  return std::move(converted).value();
}

// The caller cannot tell a null from a missing key here; json_value hands a null to the parser
// instead.
Result<std::optional<Json>> CommandArgs::optional_json_value(std::string_view key) {
  auto span = find(key);
  if (!span) return fail(span.error());
  if (!span.value() || jsonscan::is_null(*span.value())) return std::optional<Json>{};
  QAVO_CONVERT(key, *span.value(), parse_value(*span.value()));
  return std::optional<Json>(std::move(converted).value());
}

Result<std::vector<uint8_t>> CommandArgs::byte_array(std::string_view key) {
  // With a bytes payload the buffers are passed over, so that the lookup below reports the payload
  // error.
  if (!rawBytes_) {
    // Returns a copy of the buffer, which stays with the invocation; byte_buffer avoids that copy.
    if (const BinaryArg* member = binary_member(key)) return member->bytes;
  }
  auto span = require(key);
  if (!span) return fail(span.error());
  QAVO_CONVERT(key, span.value(), jsonscan::read_byte_array(span.value()));
  return std::move(converted).value();
}

Result<const std::vector<uint8_t>*> CommandArgs::byte_buffer(std::string_view key) {
  if (!rawBytes_) {
    if (const BinaryArg* member = binary_member(key)) return &member->bytes;
  }
  auto bytes = byte_array(key);
  if (!bytes) return Error{bytes.error()};
  // Parsed number arrays need an owner for the returned pointer. A deque does not move its
  // elements when it grows at the end, so pointers from earlier calls stay valid; in a vector they
  // would dangle. Each such call parses anew and adds an entry.
  return &parsedBytes_.emplace_back(std::move(bytes).value());
}

// One unreadable element fails the whole argument, and no partial list is returned. The error
// prefix names the key, not the position of the element.
Result<std::vector<std::string>> CommandArgs::string_array(std::string_view key) {
  auto span = require(key);
  if (!span) return fail(span.error());
  bool notArray = false;
  auto elements = jsonscan::scan_array(span.value(), &notArray);
  if (!elements) return ill_typed(key, elements.error());
  // Checked after the scan error, because a value of another kind is reported through the flag and
  // not as a failed scan.
  if (notArray) return ill_typed(key, jsonscan::invalid_type(span.value(), "a sequence"));
  std::vector<std::string> out;
  out.reserve(elements.value().size());
  for (auto element : elements.value()) {
    auto text = jsonscan::read_string(element);
    if (!text) return ill_typed(key, text.error());
    out.push_back(std::move(text).value());
  }
  return out;
}

// Works as string_array does, but elements may be of different JSON kinds, since each is parsed as
// a value of its own.
Result<std::vector<Json>> CommandArgs::json_array(std::string_view key) {
  auto span = require(key);
  if (!span) return fail(span.error());
  bool notArray = false;
  auto elements = jsonscan::scan_array(span.value(), &notArray);
  if (!elements) return ill_typed(key, elements.error());
  if (notArray) return ill_typed(key, jsonscan::invalid_type(span.value(), "a sequence"));
  std::vector<Json> out;
  out.reserve(elements.value().size());
  for (auto element : elements.value()) {
    auto value = parse_value(element);
    if (!value) return ill_typed(key, value.error());
    out.push_back(std::move(value).value());
  }
  return out;
}

Result<std::optional<uint32_t>> CommandArgs::optional_count(std::string_view key) {
  auto span = find(key);
  if (!span) return fail(span.error());
  if (!span.value() || jsonscan::is_null(*span.value())) return std::optional<uint32_t>{};
  // The limit passed to the reader is what makes the narrowing cast below lossless; the two must
  // change together.
  QAVO_CONVERT(key, *span.value(), jsonscan::read_unsigned(*span.value(), UINT32_MAX, "u32"));
  return std::optional<uint32_t>(static_cast<uint32_t>(converted.value()));
}

Result<std::optional<bool>> CommandArgs::optional_bool(std::string_view key) {
  auto span = find(key);
  if (!span) return fail(span.error());
  if (!span.value() || jsonscan::is_null(*span.value())) return std::optional<bool>{};
  // The comparison below is literal, so JSON whitespace is trimmed from both ends first: a span of
  // a space, true and a newline gives true. A quoted "true" keeps its quotes and is refused, as
  // are 1 and True.
  std::string_view text = *span.value();
  while (!text.empty() && std::string_view(" \t\r\n").find(text.front()) != std::string_view::npos) text.remove_prefix(1);
  while (!text.empty() && std::string_view(" \t\r\n").find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  if (text == "true") return std::optional<bool>(true);
  if (text == "false") return std::optional<bool>(false);
  return ill_typed(key, jsonscan::invalid_type(text, "a boolean"));
}

// The record readers check the fields; this and the three methods below only require the key and
// put the argument prefix before the reader's error.
Result<PersistedState> CommandArgs::persisted_state(std::string_view key) {
  auto span = require(key);
  if (!span) return fail(span.error());
  QAVO_CONVERT(key, span.value(), read_persisted_state(span.value()));
  return std::move(converted).value();
}

Result<RuntimeQueryOptions> CommandArgs::runtime_query_options(std::string_view key) {
  auto span = require(key);
  if (!span) return fail(span.error());
  QAVO_CONVERT(key, span.value(), read_runtime_query_options(span.value()));
  return std::move(converted).value();
}

Result<LogPruneOptions> CommandArgs::log_prune_options(std::string_view key) {
  auto span = require(key);
  if (!span) return fail(span.error());
  QAVO_CONVERT(key, span.value(), read_log_prune_options(span.value()));
  return std::move(converted).value();
}

// The options object itself is required: without the key the call fails before the reader runs.
Result<StorageCleanupOptions> CommandArgs::storage_cleanup_options(std::string_view key) {
  auto span = require(key);
  if (!span) return fail(span.error());
  QAVO_CONVERT(key, span.value(), read_storage_cleanup_options(span.value()));
  return std::move(converted).value();
}

}  // namespace qavo

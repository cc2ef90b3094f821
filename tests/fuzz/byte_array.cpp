// Byte-array extraction, differential: the fast scanner and a full parse
// (DOM) accept and refuse the same texts and agree on every byte.

#include <optional>
#include <vector>

#include "fuzz_support.hpp"
#include "lib/json_scan.hpp"

namespace {

std::optional<std::vector<uint8_t>> through_dom(std::string_view text) {
  auto parsed = qavo::jsonscan::parse_value(text);
  // Malformed text and a value that is not an array both become nullopt.
  if (!parsed.ok() || !parsed.value().is_array()) return std::nullopt;
  std::vector<uint8_t> out;
  for (const auto& element : parsed.value()) {
    // Unsigned must be tested first, since is_number_integer is also true for unsigned values and
    // that branch lets only zero through.
    if (element.is_number_unsigned()) {
      // The range is checked at full width because the cast would turn 256 into 0.
      if (element.get<uint64_t>() > 255) return std::nullopt;
      out.push_back(static_cast<uint8_t>(element.get<uint64_t>()));
    } else if (element.is_number_integer()) {  // "-0"
      if (element.get<int64_t>() != 0) return std::nullopt;
      out.push_back(0);
    } else {
      // Floats land here, so 1.0 is refused although its value is whole.
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = qavo::fuzz::as_text(data, size);
  auto fast = qavo::jsonscan::read_byte_array(text);
  auto dom = through_dom(text);
  FUZZ_CHECK(fast.ok() == dom.has_value(), fast.ok() ? "scanner accepted, parse refused" : fast.error());
  // For an empty array both sides must succeed with no bytes.
  if (fast.ok()) FUZZ_CHECK(fast.value() == *dom, "bytes differ");
  else FUZZ_CHECK(!fast.error().empty(), "empty error text");
  return 0;
}

// Strict base64 against a plain reference: accept exactly the canonical
// encodings (encoding the decoded bytes gives the input back), same bytes.

#include <optional>
#include <string>
#include <vector>

#include "files/base64.hpp"
#include "fuzz_support.hpp"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Whole groups of three bytes become four symbols; one or two bytes left over are shifted to the
// top of a 24-bit value and padded. The single byte 0x4D gives indexes 19 and 16, so "TQ==".
std::string encode(const std::vector<uint8_t>& bytes) {
  std::string out;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (bytes.size() - i == 1) {
    const uint32_t v = bytes[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Groups of four; "=" only as the last one or two symbols of the text.
std::optional<std::vector<uint8_t>> reference_decode(std::string_view text) {
  // Empty text passes this test, skips the loop and decodes to an empty vector, not to a refusal.
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t g = 0; g < text.size(); g += 4) {
    uint32_t v = 0;
    int pads = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = text[g + k];
      int value = -1;
      if (c == '=') {
        // A group needs two symbols to carry even one byte, so "A===" is refused here.
        if (g + 4 != text.size() || k < 2) return std::nullopt;
        ++pads;
        value = 0;
      } else {
        // A symbol after padding is refused, as in "TQ=A".
        if (pads) return std::nullopt;
        for (int a = 0; a < 64; ++a)
          if (kAlphabet[a] == c) value = a;
        if (value < 0) return std::nullopt;
      }
      v = (v << 6) | static_cast<uint32_t>(value);
    }
    out.push_back(static_cast<uint8_t>(v >> 16));
    // One pad leaves two bytes and two pads leave one; the zeros shifted in for "=" are not
    // output.
    if (pads < 2) out.push_back(static_cast<uint8_t>(v >> 8));
    if (pads < 1) out.push_back(static_cast<uint8_t>(v));
  }
  // "TR==" also yields 0x4D, but encoding that gives "TQ==", so the mismatch refuses it.
  if (encode(out) != text) return std::nullopt;  // non-zero spare bits
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = qavo::fuzz::as_text(data, size);
  auto ours = qavo::files::decode_base64_strict(text);
  auto reference = reference_decode(text);
  FUZZ_CHECK(ours.ok() == reference.has_value(), ours.ok() ? "accepted" : ours.error());
  // The reference holds a value here only if both verdicts agree, so the check above must come
  // first.
  if (ours.ok()) FUZZ_CHECK(ours.value() == *reference, "decoded bytes differ");
  else FUZZ_CHECK(!ours.error().empty(), "empty error text");
  return 0;
}

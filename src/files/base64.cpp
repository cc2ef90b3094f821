/*
 * Decodes base64 in two passes: the first checks the symbols, the padding and the length, the
 * second packs six bits per symbol into bytes. Nothing is decoded until the whole text has passed
 * the first pass. Empty text gives an empty vector.
 */
#include "files/base64.hpp"

#include <array>
#include <string>

namespace qavo::files {

namespace {

constexpr std::array<int8_t, 256> make_table() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

Error invalid_symbol(unsigned char byte, size_t offset) {
  return fail("Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".");
}

}  // namespace

Result<std::vector<uint8_t>> decode_base64_strict(std::string_view text) {
  // Symbols first: "=" may only form the tail.
  size_t symbols = 0;
  while (symbols < text.size() && text[symbols] != '=') {
    const auto byte = static_cast<unsigned char>(text[symbols]);
    if (kTable[byte] < 0) return invalid_symbol(byte, symbols);
    ++symbols;
  }
  for (size_t i = symbols; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '=') continue;
    // A symbol after padding: the first "=" is the misplaced one.
    if (kTable[byte] < 0) return invalid_symbol(byte, i);
    return invalid_symbol('=', symbols);
  }
  const size_t pads = text.size() - symbols;
  // One symbol beyond a group of four carries only 6 bits, too few for a byte.
  if (symbols % 4 == 1) return fail("Invalid input length: " + std::to_string(symbols));
  // Two symbols in the last group need two "=", three need one, a full group none.
  const size_t needed = (4 - symbols % 4) % 4;
  if (pads != needed) return fail("Invalid padding");

  std::vector<uint8_t> out;
  out.reserve(symbols / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < symbols; ++i) {
    // Old high bits fall off the unsigned accumulator; only the lowest "bits" bits are still
    // pending.
    acc = (acc << 6) | static_cast<uint32_t>(kTable[static_cast<unsigned char>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // Bits of the last symbol that carry no data must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    // "TQ==" leaves four zero bits and passes; "TR==" leaves 0001 and fails, naming symbol 82 at
    // offset 1.
    const size_t last = symbols - 1;
    return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) + ", offset " +
                std::to_string(last) + ".");
  }
  return out;
}

}  // namespace qavo::files

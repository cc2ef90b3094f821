// The local-file scheme's "Range" header against any file size: a range it
// answers lies inside the file and is not empty, an open-ended one is cut to
// the chunk size, and a header it cannot read means the whole file.
//
// Input: 8 bytes of file size (little-endian; the first byte's top bits pick
// small sizes too), 1 byte of chunk size selector, then the header text.

#include <cstring>
#include <string>

#include "fuzz_support.hpp"
#include "platform/asset_scope.hpp"

using qavo::platform::RangeKind;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  std::uint64_t fileSize = 0;
  std::memcpy(&fileSize, data, 8);
  if ((data[0] & 0xC0) == 0) fileSize &= 0xFFFF;  // small files are the common case
  const std::uint64_t chunks[] = {1, 2, 1000, std::uint64_t{8} << 20};
  const std::uint64_t maxChunk = chunks[data[8] % 4];
  const std::string header(qavo::fuzz::as_text(data + 9, size - 9));

  const auto parsed = qavo::platform::parse_range(header, fileSize, maxChunk);
  const std::string what = "size " + std::to_string(fileSize) + " chunk " + std::to_string(maxChunk) + " header " + header;
  if (parsed.kind == RangeKind::Satisfiable) {
    const auto [start, length] = parsed.range;
    FUZZ_CHECK(length >= 1, what);
    FUZZ_CHECK(start < fileSize, what);
    FUZZ_CHECK(length <= fileSize - start, what);
    // "bytes=N-" is open-ended: at most one chunk.
    const auto unit = header.find("bytes=");
    std::string spec = header.substr(unit + 6);
    spec = spec.substr(0, spec.find(','));
    const auto dash = spec.find('-');
    const bool blankFirst = spec.substr(0, dash).find_first_not_of(" \t") == std::string::npos;
    const bool blankLast = spec.substr(dash + 1).find_first_not_of(" \t") == std::string::npos;
    if (!blankFirst && blankLast) FUZZ_CHECK(length <= maxChunk, what);
  } else if (parsed.kind == RangeKind::None) {
    FUZZ_CHECK(parsed.range.start == 0 && parsed.range.length == 0, what);
  }
  // Only a header naming the bytes unit can select anything.
  if (parsed.kind != RangeKind::None) FUZZ_CHECK(header.find("bytes=") != std::string::npos, what);
  return 0;
}

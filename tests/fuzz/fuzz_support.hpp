#pragma once
// Shared by the fuzz targets: a failed property ends the run with a message
// and the input that caused it is kept by libFuzzer.

#include <cstdint>
#include <string>
#include <string_view>

namespace qavo::fuzz {

[[noreturn]] void property_failed(const char* what, std::string_view detail = {});

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace qavo::fuzz

#define FUZZ_CHECK(cond, detail)                              \
  do {                                                        \
    if (!(cond)) ::qavo::fuzz::property_failed(#cond, detail); \
  } while (0)

/*
 * Prints a failed condition and its detail to stderr, then aborts so that libFuzzer records a
 * crash.
 */
#include "fuzz_support.hpp"

#include <cstdio>
#include <cstdlib>

namespace qavo::fuzz {

void property_failed(const char* what, std::string_view detail) {
  std::fprintf(stderr, "property failed: %s\n", what);
  if (!detail.empty()) std::fprintf(stderr, "detail: %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace qavo::fuzz

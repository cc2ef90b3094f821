#pragma once
// Resident-size figures of this process, from /proc/self/status.

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace qavo::bench {

// A "VmRSS:" or "VmHWM:" figure in KiB, -1 when it cannot be read.
inline long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  return -1;
}

}  // namespace qavo::bench

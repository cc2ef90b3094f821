/*
 * Decides from the name alone, by length, fixed ends and alphabet, without touching the disk; a
 * file may be gone or be a folder and its name still match.
 */
#include "files/scratch_files.hpp"

namespace qavo::files {

namespace {

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

bool is_download_part_name(std::string_view name) {
  constexpr std::string_view head = ".download-";
  constexpr std::string_view tail = ".part";
  // The exact length, 10 + 8 + 5 = 23, leaves just the eight characters the loop checks.
  if (name.size() != head.size() + 8 + tail.size() || name.substr(0, head.size()) != head || !ends_with(name, tail)) {
    return false;
  }
  for (char c : name.substr(head.size(), 8)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_copy_temp_name(std::string_view name) {
  constexpr std::string_view tail = ".qavo-tmp";
  // The shortest match has 22 characters: 1 + 1 + 11 + 9. This bound also keeps the subtractions
  // below from wrapping around.
  if (name.size() < 1 + 1 + 11 + tail.size() || name.front() != '.' || !ends_with(name, tail)) return false;
  if (name[name.size() - tail.size() - 11] != '.') return false;
  for (char c : name.substr(name.size() - tail.size() - 10, 10)) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

bool is_scratch_file_name(std::string_view name) {
  return name == kWriteProbeFile || is_download_part_name(name) || is_copy_temp_name(name);
}

}  // namespace qavo::files

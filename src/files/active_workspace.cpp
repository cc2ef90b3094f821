/*
 * Holds one process-wide folder name behind a mutex; the setter trims and replaces it, and the
 * getter returns a copy, so readers never share the string.
 */
#include "files/active_workspace.hpp"

#include <mutex>

#include "files/fs_util.hpp"

namespace qavo::files {

namespace {

std::mutex g_lock;
std::string g_folder;

}  // namespace

void set_active_workspace(std::optional<std::string> folder) {
  std::string trimmed = folder ? detail::trim_unicode_space(*folder) : std::string();
  std::lock_guard<std::mutex> guard(g_lock);
  g_folder = std::move(trimmed);
}

std::string active_workspace() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_folder;
}

}  // namespace qavo::files

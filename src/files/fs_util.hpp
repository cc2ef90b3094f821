#pragma once
// Small POSIX helpers shared by the file services (internal to src/files).

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace qavo::files::detail {

// Errors the program raises itself, without a system code.
enum class FsErrc {
  nul_in_path = 1,       // invalid input
  path_does_not_exist,   // not found
};
const std::error_category& fs_category();
std::error_code make_error(FsErrc code);

inline std::error_code errno_code(int err) { return {err, std::system_category()}; }
std::error_code last_errno();

bool has_nul(std::string_view path);

// Decodes one UTF-8 code point at `i`, advancing `i`; an invalid byte gives
// U+FFFD and advances by one.
char32_t next_code_point(std::string_view text, size_t& i);
void append_utf8(std::string& out, char32_t cp);
bool is_unicode_space(char32_t cp);
std::string trim_unicode_space(std::string_view text);

// "dir/name", adding no separator when `dir` already ends in one.
std::string join_path(std::string_view dir, std::string_view name);

// Creates a folder with its missing parents; an existing folder is success,
// anything else already there fails with EEXIST.
std::error_code make_dirs(const std::string& path, mode_t mode = 0777);

std::optional<struct stat> lstat_path(const std::string& path, std::error_code* error = nullptr);
std::optional<struct stat> stat_path(const std::string& path, std::error_code* error = nullptr);

}  // namespace qavo::files::detail

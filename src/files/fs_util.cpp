/*
 * Supplies the low-level path, text and error helpers that the file commands build on. Failures
 * travel as std::error_code, either an errno or a code of a small category of its own, whose codes
 * map to generic conditions so that callers can classify both alike. Text is read one code point
 * at a time by a decoder that always moves forward, and trimming relies on it. The stat and folder
 * helpers refuse a path with a NUL byte before any system call, because the C string would end
 * there and name a different file.
 */
#include "files/fs_util.hpp"

#include <cerrno>

namespace qavo::files::detail {

namespace {

class FsCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "qavo.files"; }
  std::string message(int code) const override {
    switch (static_cast<FsErrc>(code)) {
      case FsErrc::nul_in_path:
        return "file name contained an unexpected NUL byte";
      case FsErrc::path_does_not_exist:
        return "path does not exist";
    }
    return "other error";
  }
  // Ties the codes to standard conditions, so a switch over generic errno values also covers them.
  // An unknown code stays in this category and matches no generic condition.
  std::error_condition default_error_condition(int code) const noexcept override {
    switch (static_cast<FsErrc>(code)) {
      case FsErrc::nul_in_path:
        return std::errc::invalid_argument;
      case FsErrc::path_does_not_exist:
        return std::errc::no_such_file_or_directory;
    }
    return {code, *this};
  }
};

}  // namespace

const std::error_category& fs_category() {
  // Error categories are compared by address, so every code must refer to this single object.
  static const FsCategory category;
  return category;
}

std::error_code make_error(FsErrc code) { return {static_cast<int>(code), fs_category()}; }

// Call it directly after the failed system call, since any later call may change errno.
std::error_code last_errno() { return errno_code(errno); }

bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// Decodes the character at `i` and moves `i` past it. `i` must be below the size. Malformed input
// yields U+FFFD and moves one byte, so every call advances and the bytes after the bad one are
// examined afresh.
char32_t next_code_point(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  // The sequence would run past the end; checking here keeps the loop below within the text.
  if (i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits. For E4 B8 AD the value goes from 0x4 to 0x138 to
    // 0x4E2D.
    cp = (cp << 6) | (b & 0x3F);
  }
  // A value that would fit a shorter form is refused, so each character has one accepted spelling:
  // C0 80 decodes to 0 in two bytes and is rejected. Surrogates and values above U+10FFFF are
  // refused as well.
  const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

// The reverse of next_code_point for valid characters. A malformed byte that was read as U+FFFD is
// written as three bytes, EF BF BD, so re-encoded text can grow.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_unicode_space(char32_t cp) {
  // Zero-width characters such as U+200B are not in the set, so trimming leaves them in place.
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::string trim_unicode_space(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  // Leading: walk forward over spaces.
  while (begin < end) {
    size_t j = begin;
    if (!is_unicode_space(next_code_point(text, j))) break;
    begin = j;
  }
  // Trailing: find the last non-space code point.
  size_t last_end = begin;
  // UTF-8 is decoded forwards here, so the end is found by remembering where the last non-space
  // character stopped. Text of spaces only leaves `last_end` at `begin` and gives an empty string.
  for (size_t j = begin; j < end;) {
    const char32_t cp = next_code_point(text, j);
    if (!is_unicode_space(cp)) last_end = j;
  }
  return std::string(text.substr(begin, last_end - begin));
}

// Adds a slash only when one is needed: "/a" and "/a/" with "b" both give "/a/b". An empty `dir`
// gives `name` alone, not a path from the root.
std::string join_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

// Describes a link itself, so a dangling link still counts as present; stat_path follows it
// instead. `error` may be null and is written only on failure.
std::optional<struct stat> lstat_path(const std::string& path, std::error_code* error) {
  struct stat st {};
  if (has_nul(path)) {
    if (error) *error = make_error(FsErrc::nul_in_path);
    return std::nullopt;
  }
  if (::lstat(path.c_str(), &st) != 0) {
    if (error) *error = last_errno();
    return std::nullopt;
  }
  return st;
}

std::optional<struct stat> stat_path(const std::string& path, std::error_code* error) {
  struct stat st {};
  if (has_nul(path)) {
    if (error) *error = make_error(FsErrc::nul_in_path);
    return std::nullopt;
  }
  if (::stat(path.c_str(), &st) != 0) {
    if (error) *error = last_errno();
    return std::nullopt;
  }
  return st;
}

// Creates missing parents with 0777 and only the final folder with `mode`, both reduced by the
// umask. An existing folder is success and keeps its permissions.
std::error_code make_dirs(const std::string& path, mode_t mode) {
  if (has_nul(path)) return make_error(FsErrc::nul_in_path);
  if (path.empty()) return errno_code(ENOENT);
  // Every command prepares the same folders: one look settles the usual case.
  if (struct stat existing {}; ::stat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) return {};
  // Create each prefix in turn; components that exist are checked to be folders
  // only when they are the final one (a file in the middle fails with ENOTDIR).
  size_t pos = 0;
  while (true) {
    size_t next = path.find('/', pos);
    if (next == 0) {  // root
      pos = 1;
      continue;
    }
    // Trailing slashes do not start another component, so in "/a/b//" the final folder is "b" and
    // receives `mode`.
    const bool last = next == std::string::npos || path.find_first_not_of('/', next) == std::string::npos;
    std::string prefix = last ? path : path.substr(0, next);
    while (last && prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    // A doubled slash gives a prefix ending in "/", as "/a/" does in "/a//b"; it names a folder
    // already handled and is skipped.
    if (!prefix.empty() && prefix.back() != '/') {
      if (::mkdir(prefix.c_str(), last ? mode : 0777) != 0) {
        const int err = errno;
        // EEXIST is also what a folder made by another process in the meantime gives, so it counts
        // as failure only if the entry turns out not to be a folder.
        if (err != EEXIST) return errno_code(err);
        struct stat st {};
        if (::stat(prefix.c_str(), &st) != 0) return last_errno();
        if (!S_ISDIR(st.st_mode)) return errno_code(last ? EEXIST : ENOTDIR);
      }
    }
    if (last) break;
    pos = next + 1;
  }
  return {};
}

}  // namespace qavo::files::detail

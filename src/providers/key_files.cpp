/*
 * Does the POSIX file work beneath the key store. Whole-file writes go to a randomly named
 * temporary file in the target's folder, are flushed, and only then take the target's name, so a
 * reader meets the old content or the complete new one. Failures travel back as error codes built
 * from errno, which os_cause can turn into text for the user. The keyring list is rebuilt on these
 * same helpers: read whole, changed as a set, written back whole.
 */
#include "providers/key_files.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "files/folders.hpp"

namespace qavo::providers::key_files {

namespace fs = std::filesystem;

namespace {

// A list that cannot be read gives an empty set, the same as no list.
std::set<std::string> read_keyring_list(const fs::path& dir) {
  std::string text;
  std::set<std::string> refs;
  if (read_whole_file((dir / kKeyringListFile).string(), text)) return refs;
  size_t start = 0;
  while (start < text.size()) {
    // Blank lines are skipped and the last line needs no newline: "a\n\nb" yields a and b.
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) refs.insert(text.substr(start, end - start));
    start = end + 1;
  }
  return refs;
}

}  // namespace

std::error_code errno_code(int e) { return {e, std::generic_category()}; }

bool ensure_sodium() {
  // The static runs sodium_init once, even with several threads; it returns 1 when already
  // initialised, hence >= 0.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string os_cause(const std::error_code& ec) {
  std::string what = "系统错误";
  // std::errc has no quota constant, so EDQUOT is compared by number.
  if (ec == std::errc::no_space_on_device || ec.value() == EDQUOT) {
    what = "磁盘空间不足";
  } else if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) {
    what = "没有权限";
  } else if (ec == std::errc::read_only_file_system) {
    what = "所在的文件系统是只读的";
  } else if (ec == std::errc::no_such_file_or_directory) {
    what = "文件或目录不存在";
  } else if (ec == std::errc::io_error) {
    what = "磁盘读写出错";
  }
  return what + "（" + files::os_error_text(ec) + "）";
}

std::error_code make_private_dir(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) {
    files::take_away_mode_bits(dir.string(), 0700, true);
    return {};
  }
  fs::create_directories(dir.parent_path(), ec);
  if (ec) return ec;
  // EEXIST may mean another process just made the folder; the check below tells that from a file
  // of the same name.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno_code();
  if (!fs::is_directory(dir, ec)) return ec ? ec : std::make_error_code(std::errc::not_a_directory);
  return {};
}

std::error_code read_whole_file(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_code();
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Taken before close, which may overwrite errno.
      auto ec = errno_code();
      ::close(fd);
      return ec;
    }
    if (n == 0) break;
    // Appends, so the caller passes an empty string; after a failed read it may hold a partial
    // file.
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return {};
}

std::string random_hex(size_t bytes) {
  ensure_sodium();
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    // High half first: byte 0xAF becomes "af", so the text is twice as long as `bytes`.
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::error_code write_private_file(const fs::path& target, const std::string& content, bool exclusive) {
  fs::path temp = target.parent_path() / ("." + target.filename().string() + "." + random_hex(8) + ".tmp");
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno_code();
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto ec = errno_code();
      ::close(fd);
      ::unlink(temp.c_str());
      return ec;
    }
    // write may accept only part of the content; the loop continues from there.
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    auto ec = errno_code();
    ::unlink(temp.c_str());
    return ec;
  }
  // rename replaces an existing target, while link fails with EEXIST and leaves it untouched.
  int rc = exclusive ? ::link(temp.c_str(), target.c_str()) : ::rename(temp.c_str(), target.c_str());
  std::error_code ec = rc == 0 ? std::error_code{} : errno_code();
  // A successful link leaves two names for the file, so the temporary one goes; a successful
  // rename has already consumed it.
  if (exclusive || rc != 0) ::unlink(temp.c_str());
  return ec;
}

std::error_code move_aside(const fs::path& path) {
  fs::path aside = path;
  aside += "." + random_hex(4) + ".moved-aside";
  if (::rename(path.c_str(), aside.c_str()) != 0) return errno_code();
  return {};
}

std::error_code clear_key_path(const fs::path& path) {
  struct stat st {};
  // lstat examines a symbolic link itself, not what it points to; an empty path already counts as
  // cleared.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::error_code{} : errno_code();
  if (!S_ISREG(st.st_mode)) return move_aside(path);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno_code();
  return {};
}

bool keyring_list_holds(const fs::path& dir, const std::string& keyRef) {
  return read_keyring_list(dir).count(keyRef) > 0;
}

void note_in_keyring_list(const fs::path& dir, const std::string& keyRef, bool present) {
  auto refs = read_keyring_list(dir);
  // Lookups call this on every keyring hit, so an unchanged list is not rewritten.
  if ((refs.count(keyRef) > 0) == present) return;
  if (present) refs.insert(keyRef);
  else refs.erase(keyRef);
  std::string text;
  for (const auto& ref : refs) text += ref + "\n";
  const fs::path list = dir / kKeyringListFile;
  struct stat st {};
  if (::lstat(list.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && move_aside(list)) return;
  write_private_file(list, text, false);
}

}  // namespace qavo::providers::key_files

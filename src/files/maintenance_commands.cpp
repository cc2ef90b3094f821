// Storage usage and workspace migration: folder walks that collect their
// failures instead of stopping. Both walk with an explicit stack and close
// each listing before descending.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <random>

#include "files/commands.hpp"
#include "files/folders.hpp"
#include "files/fs_util.hpp"
#include "files/scratch_files.hpp"
#include "storage/database.hpp"

namespace qavo::files {

namespace {

// Both commands rest on read_listing, which turns a folder into a vector of Entry values; each
// walk stacks frames of such a vector and the index of its next entry. get_storage_usage runs the
// summing walk over eight folders with one shared error list. The migration checks both roots,
// then copies two subfolders through copy_file, tallying into one Migration. A file is written
// under a temporary name and takes its real one last, so an interrupted run leaves no half-written
// file under a real name.
struct Entry {
  std::string name;
  struct stat st {};   // not following links
  std::string error;  // set when the entry could not be read
};

// Reads a whole listing with each entry's own metadata. Returns false (errno
// kept in `error`) when the folder cannot be opened.
bool read_listing(const std::string& folder, std::vector<Entry>& out, std::error_code& error) {
  // c_str() ends at the first NUL, so without this test the call would open whatever folder the
  // part before it names.
  if (detail::has_nul(folder)) {
    error = detail::make_error(detail::FsErrc::nul_in_path);
    return false;
  }
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    error = detail::last_errno();
    return false;
  }
  const int fd = ::dirfd(dir);
  while (true) {
    // readdir returns null at the end and on failure alike; errno tells them apart, so it must be
    // cleared of what the last fstatat left.
    errno = 0;
    dirent* d = ::readdir(dir);
    if (d == nullptr) {
      // A failure midway becomes a nameless entry with an error, and the function still returns
      // true, so the entries read so far are kept.
      if (errno != 0) out.push_back(Entry{"", {}, os_error_text(detail::last_errno())});
      break;
    }
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    Entry entry{std::string(name), {}, {}};
    // An entry deleted since readdir stays listed with its error set; callers must test error
    // before using st.
    if (::fstatat(fd, d->d_name, &entry.st, AT_SYMLINK_NOFOLLOW) != 0) entry.error = os_error_text(detail::last_errno());
    out.push_back(std::move(entry));
  }
  ::closedir(dir);
  return true;
}

struct Usage {
  uint64_t bytes = 0;
  uint64_t files = 0;
};

Usage directory_usage(const std::string& top, std::vector<std::string>& errors) {
  Usage usage;
  struct Frame {
    std::string folder;
    std::vector<Entry> entries;
    size_t next = 0;
  };
  std::vector<Frame> stack;
  auto enter = [&](const std::string& folder) {
    Frame frame{folder, {}, 0};
    std::error_code ec;
    if (!read_listing(folder, frame.entries, ec)) {
      // A missing folder counts as empty, without a message; one that exists but cannot be read is
      // reported.
      if (detail::stat_path(folder)) errors.push_back("统计目录失败 " + display_path(folder) + ": " + os_error_text(ec));
      return;
    }
    stack.push_back(std::move(frame));
  };
  enter(top);
  while (!stack.empty()) {
    // Valid until enter pushes a frame, which may move the vector's content; hence the entry is
    // moved out and the index advanced before descending.
    Frame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      stack.pop_back();
      continue;
    }
    const Entry entry = std::move(frame.entries[frame.next++]);
    if (!entry.error.empty()) {
      errors.push_back("读取目录项失败: " + entry.error);
      continue;
    }
    if (S_ISDIR(entry.st.st_mode)) {
      enter(detail::join_path(frame.folder, entry.name));
      continue;
    }
    // Files and links alike: the entry's own size, a link never followed.
    usage.bytes += static_cast<uint64_t>(entry.st.st_size);
    // A folder adds no size or count of its own; a file with two hard links in the tree counts
    // twice.
    usage.files += 1;
  }
  return usage;
}

// errors can outnumber failed: a skipped link adds a message too, while an existing target raises
// skipped silently.
struct Migration {
  uint64_t copied = 0;
  uint64_t skipped = 0;
  uint64_t failed = 0;
  uint64_t bytes = 0;
  std::vector<std::string> errors;
};

// For a.png this gives a name like .a.png.k3x9q0b7wz.qavo-tmp. Cutting the name to 200 bytes
// limits the result to 1 + 200 + 1 + 10 + 9 = 221, under the usual 255. The pattern must keep
// matching is_copy_temp_name, or leftovers stay behind.
std::string temp_sibling(const std::string& folder, const std::string& name) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* digits = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  for (int i = 0; i < 10; ++i) suffix += digits[rng() % 36];
  return detail::join_path(folder, "." + name.substr(0, 200) + "." + suffix + ".qavo-tmp");
}

// Removes the temporary copies (see temp_sibling) a killed run left in a
// target folder, so a rerun leaves no partial copy.
void remove_left_over_temps(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  // Names are collected first and removed after closedir, since removing entries during a listing
  // may disturb what readdir returns.
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    if (is_copy_temp_name(entry->d_name)) stale.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  for (const auto& name : stale) {
    const std::string path = detail::join_path(folder, name);
    auto st = detail::lstat_path(path);
    if (st && S_ISREG(st->st_mode)) ::unlink(path.c_str());
  }
}

enum class CopyOutcome { copied, exists, failed };

// Copies into a fresh temporary file beside the target, then links it into
// place without replacing anything; the target is never opened itself.
CopyOutcome copy_file(const std::string& source, const std::string& targetFolder, const std::string& name,
                      uint64_t& bytes, std::error_code& error) {
  const std::string target = detail::join_path(targetFolder, name);
  // O_NOFOLLOW fails if the source became a link since it was listed; O_NONBLOCK keeps a pipe
  // without a writer from holding the walk.
  const int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) {
    error = detail::last_errno();
    return CopyOutcome::failed;
  }
  struct stat st {};
  const bool statOk = ::fstat(in, &st) == 0;
  if (!statOk || !S_ISREG(st.st_mode)) {
    error = statOk ? detail::errno_code(EINVAL) : detail::last_errno();
    ::close(in);
    return CopyOutcome::failed;
  }
  std::string temp;
  int out = -1;
  // A name clash earns another random name; other errors would likely repeat, so they end the
  // loop.
  for (int attempt = 0; attempt < 100 && out < 0; ++attempt) {
    temp = temp_sibling(targetFolder, name);
    out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0 && errno != EEXIST) break;
  }
  if (out < 0) {
    error = detail::last_errno();
    ::close(in);
    return CopyOutcome::failed;
  }

  uint64_t total = 0;
  std::error_code ec;
  char buf[1 << 16];
  while (!ec) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno != EINTR) ec = detail::last_errno();
      continue;
    }
    if (n == 0) break;
    // write may take less than asked: with n = 65536 and a first write of 40000, the next sends
    // the remaining 25536.
    for (ssize_t done = 0; done < n && !ec;) {
      const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno != EINTR) ec = detail::last_errno();
        continue;
      }
      done += w;
    }
    total += static_cast<uint64_t>(n);
  }
  ::close(in);
  // Keep mode and modification time: the log clean-up judges files by age.
  if (!ec && ::fchmod(out, st.st_mode & 07777) != 0) ec = detail::last_errno();
  // Set after the last write, which would move the modification time to now.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (!ec && ::futimens(out, times) != 0) ec = detail::last_errno();
  // Some file systems report a failed write at close, so it is checked before the file gets its
  // real name.
  if (::close(out) != 0 && !ec) ec = detail::last_errno();

  CopyOutcome outcome = CopyOutcome::copied;
  bool moved = false;
  if (!ec) {
    // Fails with EEXIST when the target exists, testing and moving in one step.
    int rc = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    moved = rc == 0;
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // link refuses an existing target too. The file then has two names, so moved stays false and
      // the unlink below drops the temporary one.
      rc = ::link(temp.c_str(), target.c_str());  // file systems without no-replace renames
    }
    if (rc != 0) {
      if (errno == EEXIST) {
        outcome = CopyOutcome::exists;
      } else {
        ec = detail::last_errno();
      }
    }
  }
  if (!moved) ::unlink(temp.c_str());
  if (ec) {
    error = ec;
    return CopyOutcome::failed;
  }
  if (outcome == CopyOutcome::copied) bytes += total;
  return outcome;
}

// Makes each target folder before its content. A folder that cannot be made or listed counts as
// one failure and its subtree is left out.
void copy_directory_tree(const std::string& sourceTop, const std::string& targetTop, Migration& m) {
  struct Frame {
    std::string source, target;
    std::vector<Entry> entries;
    size_t next = 0;
  };
  std::vector<Frame> stack;
  auto enter = [&](const std::string& source, const std::string& target) {
    if (auto ec = detail::make_dirs(target)) {
      m.failed += 1;
      m.errors.push_back("创建目录失败 " + display_path(target) + ": " + os_error_text(ec));
      return;
    }
    remove_left_over_temps(target);
    Frame frame{source, target, {}, 0};
    std::error_code ec;
    if (!read_listing(source, frame.entries, ec)) {
      m.failed += 1;
      m.errors.push_back("读取目录失败 " + display_path(source) + ": " + os_error_text(ec));
      return;
    }
    stack.push_back(std::move(frame));
  };
  enter(sourceTop, targetTop);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      stack.pop_back();
      continue;
    }
    const Entry entry = std::move(frame.entries[frame.next++]);
    if (!entry.error.empty()) {
      m.failed += 1;
      m.errors.push_back("读取目录项失败: " + entry.error);
      continue;
    }
    const std::string source = detail::join_path(frame.source, entry.name);
    const std::string targetFolder = frame.target;
    const std::string target = detail::join_path(targetFolder, entry.name);
    if (S_ISLNK(entry.st.st_mode)) {
      m.skipped += 1;
      m.errors.push_back("跳过符号链接 " + display_path(source));
      continue;
    }
    if (S_ISDIR(entry.st.st_mode)) {
      enter(source, target);  // `frame` is not used after this
      continue;
    }
    // Presence by name is enough, size and content are not compared, so a rerun copies just what
    // is missing.
    if (detail::lstat_path(target)) {  // anything there, a dangling link too
      m.skipped += 1;
      continue;
    }
    std::error_code ec;
    switch (copy_file(source, targetFolder, entry.name, m.bytes, ec)) {
      case CopyOutcome::copied:
        m.copied += 1;
        break;
      case CopyOutcome::exists:
        m.skipped += 1;
        break;
      case CopyOutcome::failed:
        m.failed += 1;
        m.errors.push_back("复制文件失败 " + display_path(source) + " -> " + display_path(target) + ": " +
                           os_error_text(ec));
        break;
    }
  }
}

// realpath needs an existing path, so the target is created before this call; it allocates the
// result, which free releases.
Result<std::string> canonical(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return fail(file_error_class("读取工作区目录", detail::last_errno()));
  std::string out = resolved;
  std::free(resolved);
  return out;
}

}  // namespace

Result<OrderedJson> get_storage_usage(const AppHandle& app, const std::optional<std::string>& workspaceDir) {
  auto ready = storage::ensure_runtime_database(app);
  if (!ready) return Error{ready.error()};
  auto info = storage_info(workspaceDir);
  if (!info) return Error{info.error()};
  const AppStorageInfo& i = info.value();

  std::vector<std::string> errors;
  const Usage assets = directory_usage(i.assetsDir, errors);
  const Usage uploads = directory_usage(i.uploadsDir, errors);
  const Usage generated = directory_usage(i.generatedDir, errors);
  const Usage videos = directory_usage(i.videosDir, errors);
  const Usage exports = directory_usage(i.exportsDir, errors);
  const Usage avatars = directory_usage(i.avatarsDir, errors);
  const Usage temp = directory_usage(i.tempDir, errors);
  const Usage logs = directory_usage(i.logsDir, errors);

  OrderedJson j = OrderedJson::object();
  j["workspaceDir"] = i.workspaceDir;
  // Uploads, generated, videos, exports and avatars are reported but not added: assets 100, temp
  // 20 and logs 5 give 125 whatever those say. fileCount uses the same three.
  j["totalBytes"] = assets.bytes + temp.bytes + logs.bytes;
  j["assetsBytes"] = assets.bytes;
  j["uploadsBytes"] = uploads.bytes;
  j["generatedBytes"] = generated.bytes;
  j["videosBytes"] = videos.bytes;
  j["exportsBytes"] = exports.bytes;
  j["avatarsBytes"] = avatars.bytes;
  j["tempBytes"] = temp.bytes;
  j["logsBytes"] = logs.bytes;
  j["fileCount"] = assets.files + temp.files + logs.files;
  j["errors"] = serialize_errors_field(errors);
  return j;
}

// The source stays as it is. Once copying starts the call succeeds even if files fail, so callers
// must look at failedFiles and errors.
Result<OrderedJson> migrate_workspace_files(const std::string& sourceWorkspaceDir,
                                            const std::string& targetWorkspaceDir) {
  const std::string source = detail::trim_unicode_space(sourceWorkspaceDir);
  const std::string target = detail::trim_unicode_space(targetWorkspaceDir);
  auto sourceStat = detail::stat_path(source);
  if (source.empty() || !sourceStat || !S_ISDIR(sourceStat->st_mode)) return fail("原工作区目录不存在。");
  if (auto ec = detail::make_dirs(target)) return fail(file_error_class("创建新工作区目录", ec));
  auto sourceCanonical = canonical(source);
  if (!sourceCanonical) return Error{sourceCanonical.error()};
  auto targetCanonical = canonical(target);
  if (!targetCanonical) return Error{targetCanonical.error()};
  // Compared with links and .. resolved, so another spelling is caught. A target like
  // /ws/assets/new under source /ws would make the walk meet its own output.
  if (path_is_inside(targetCanonical.value(), sourceCanonical.value())) {
    return fail("新工作区不能与原工作区相同，也不能位于原工作区内部。");
  }

  Migration m;
  for (const char* name : {"assets", "logs"}) {
    const std::string from = detail::join_path(source, name);
    if (detail::stat_path(from)) copy_directory_tree(from, detail::join_path(target, name), m);
  }
  OrderedJson j = OrderedJson::object();
  j["sourceWorkspaceDir"] = source;
  j["targetWorkspaceDir"] = target;
  j["copiedFiles"] = m.copied;
  j["skippedFiles"] = m.skipped;
  j["failedFiles"] = m.failed;
  j["copiedBytes"] = m.bytes;
  j["errors"] = serialize_errors_field(m.errors);
  return j;
}

}  // namespace qavo::files

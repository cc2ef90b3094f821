// The four dialog commands. The dialogs themselves sit behind DialogOps.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <random>

#include "files/base64.hpp"
#include "files/commands.hpp"
#include "files/dialogs.hpp"
#include "files/folders.hpp"
#include "files/fs_util.hpp"
#include "lib/utf8.hpp"
#include "lib/window_ops.hpp"

namespace qavo::files {

namespace {

// Keeps ASCII letters and digits only, folding upper case to lower, and stops once 12 characters
// are kept; dropped characters do not count towards the limit. ".PNG" gives "png" and "tar.gz"
// gives "targz". The result may be empty, which the caller takes as "append nothing".
std::string clean_extension(const std::string& extension) {
  std::string out;
  for (char c : extension) {
    if (out.size() == 12) break;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
    if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Looks only at the last path component, so a dot in a folder name does not count. The search
// starts at index 1 because a leading dot marks a hidden file: ".png" has no extension, "a.png"
// has one.
bool name_has_extension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.size() > 1 && name.find('.', 1) != std::string::npos;
}

std::string random_suffix() {
  // One generator per thread, so concurrent callers need no lock. The modulus below must stay
  // equal to the length of `digits`, 26 letters plus 10 digits.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* digits = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  for (int i = 0; i < 10; ++i) s += digits[rng() % 36];
  return s;
}

// Writes into a fresh sibling file, then renames it over the target, so a
// failed write never leaves the old file half replaced.
std::error_code write_replacing(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (detail::has_nul(path)) return detail::make_error(detail::FsErrc::nul_in_path);
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A replaced file keeps its mode; a new one gets the user's umask.
  std::optional<mode_t> keepMode;
  // Only a regular file passes its mode on. stat_path follows links, so for a link this is the
  // mode of the file it points to.
  if (auto st = detail::stat_path(path); st && S_ISREG(st->st_mode)) keepMode = st->st_mode & 07777;

  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // The temp file sits in the target's own folder because rename cannot cross file systems.
    // Cutting the name at 200 bytes leaves room for the additions: 1 + 200 + 1 + 10 + 4 = 216
    // bytes, below the usual limit of 255.
    temp = folder + "." + name.substr(0, 200) + "." + random_suffix() + ".tmp";
    // O_EXCL makes a taken temp name fail with EEXIST, which leads to another random suffix; other
    // errors end the attempt. When an existing mode is to be kept the file starts as 0600, so
    // nobody else can read the data before fchmod sets the final mode.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, keepMode ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) return detail::last_errno();
  }
  if (fd < 0) return detail::errno_code(EEXIST);

  std::error_code ec;
  const uint8_t* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0 && !ec) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      // EINTR leaves `ec` empty, so the loop tries the same bytes again; another error fills `ec`
      // and ends it.
      if (errno != EINTR) ec = detail::last_errno();
      continue;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  // fchmod is not subject to the umask, unlike the mode given to open, so the old mode is restored
  // exactly.
  if (!ec && keepMode && ::fchmod(fd, *keepMode) != 0) ec = detail::last_errno();
  // The data has to reach the disk before the rename, or a crash could leave the target's name on
  // an incomplete file.
  if (!ec && ::fsync(fd) != 0) ec = detail::last_errno();
  // The descriptor is closed whatever happened before, but an earlier error wins over one from
  // close.
  if (::close(fd) != 0 && !ec) ec = detail::last_errno();
  if (!ec && ::rename(temp.c_str(), path.c_str()) != 0) ec = detail::last_errno();
  if (ec) ::unlink(temp.c_str());
  return ec;
}

}  // namespace

Result<OrderedJson> select_workspace_dir(const AppHandle& app) {
  if (app.dialogs == nullptr) return OrderedJson(nullptr);
  auto chosen = app.dialogs->choose_folder("选择 QAVO 工作区目录");
  if (!chosen) return OrderedJson(nullptr);
  // storage_info also creates the workspace's sub-folders, so choosing a folder here already
  // prepares it. A missing dialog and a cancelled one both end above as JSON null, not as an
  // error.
  auto info = storage_info(*chosen);
  if (!info) return Error{info.error()};
  return to_json(info.value());
}

Result<std::optional<std::string>> select_local_file(const AppHandle& app) {
  if (app.dialogs == nullptr) return std::optional<std::string>{};
  return app.dialogs->choose_file();
}

Result<std::optional<std::string>> select_local_dir(const AppHandle& app) {
  if (app.dialogs == nullptr) return std::optional<std::string>{};
  return app.dialogs->choose_folder("选择文件搜索目录");
}

// Follows links, so a link to a folder counts as one; an empty path does not.
static bool is_folder(const std::string& path) {
  const auto st = path.empty() ? std::nullopt : detail::stat_path(path);
  return st && S_ISDIR(st->st_mode);
}

// The folder the caller suggests when it is one, else the workspace's exports
// folder when it exists. Nothing is created for a dialog that may be cancelled.
static std::string save_start_folder(const std::optional<std::string>& defaultDir,
                                     const std::optional<std::string>& workspaceDir) {
  // A suggestion that is not an existing folder is no error; the search moves on to the workspace.
  if (defaultDir) {
    std::string dir = detail::trim_unicode_space(*defaultDir);
    if (is_folder(dir)) return dir;
  }
  std::string workspace = workspaceDir ? detail::trim_unicode_space(*workspaceDir) : std::string();
  if (workspace.empty()) {
    auto appData = resolve_app_data_dir();
    // Without an app-data folder the result is empty, which leaves the starting place to the
    // system.
    if (!appData) return {};
    workspace = appData.value();
  }
  std::string exports = detail::join_path(workspace, "exports");
  return is_folder(exports) ? exports : std::string();
}

// Checks the texts, asks for the path, decodes the data and only then writes, so a cancelled
// dialog or bad data leaves the disk untouched.
Result<std::optional<std::string>> save_data_url_dialog(const AppHandle& app, const std::string& defaultFilename,
                                                        const std::string& dataUrl, const std::string& extension,
                                                        const std::string& description,
                                                        const std::optional<std::string>& defaultDir,
                                                        const std::optional<std::string>& workspaceDir) {
  using None = std::optional<std::string>;
  // Both are shown in the dialog's list of file types.
  if (utf8_length(description) > kMaxWindowTextLength) return fail("文件类型说明过长：最多 256 个字符。");
  if (utf8_length(extension) > kMaxWindowTextLength) return fail("文件扩展名过长：最多 256 个字符。");
  if (app.dialogs == nullptr) return None{};
  SaveDialogRequest request{sanitize_file_name(defaultFilename), description, "*." + extension,
                            save_start_folder(defaultDir, workspaceDir)};
  auto chosen = app.dialogs->choose_save_path(request);
  if (!chosen) return None{};  // cancelled: the data is not even looked at

  const size_t comma = dataUrl.find(',');
  if (comma == std::string::npos) return fail("无效 data URL。");
  // Only the part after the first comma is decoded; the media type in front of it is not checked.
  auto bytes = decode_base64_strict(std::string_view(dataUrl).substr(comma + 1));
  if (!bytes) return fail("文件数据解码失败：" + bytes.error());

  std::string path = *chosen;
  const std::string ext = clean_extension(extension);
  // A name typed with an extension of its own is left alone. With extension "PNG", "report"
  // becomes "report.png" while "report.txt" stays as it is.
  if (!ext.empty() && !name_has_extension(path)) {
    path += "." + ext;
    // The dialog only asked about the name as typed.
    if (detail::lstat_path(path) && !app.dialogs->confirm_replace(path)) return None{};
  }
  if (auto ec = write_replacing(path, bytes.value())) return fail(file_error_class("保存导出文件", ec));
  return None{path};
}

}  // namespace qavo::files

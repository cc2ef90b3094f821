// Revealing and deleting local files, and opening web links.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "files/commands.hpp"
#include "files/folders.hpp"
#include "files/fs_util.hpp"
#include "files/launcher.hpp"

namespace qavo::files {

namespace {

// Checks a path or link that came in as text, then hands it to the launcher or removes the file.
// delete_local_file works on one resolved path from its folder checks to the unlink, so what was
// judged is what is removed. Revealing and link opening reach the desktop through app.launcher,
// which may be null; both then fail with the text below.
constexpr const char* kNoDesktop = "no desktop session available";

// The file manager gets an absolute path, so nothing can pass for an option.
std::string absolute_path(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return "/" + path;
  return detail::join_path(buf, path);
}

// Resolves links and .. and so needs an existing file; the path returned can be compared with
// other resolved paths.
Result<std::string> canonical_path(const std::string& path) {
  if (detail::has_nul(path)) return fail(file_error_class("检查本地文件", detail::make_error(detail::FsErrc::nul_in_path)));
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return fail(file_error_class("检查本地文件", detail::last_errno()));
  std::string out = resolved;
  std::free(resolved);
  return out;
}

}  // namespace

Result<bool> reveal_path(const AppHandle& app, const std::string& path) {
  std::error_code ec;
  auto st = detail::stat_path(path, &ec);
  if (!st) {
    // The program's own codes use small numbers too, path_does_not_exist being 2 like ENOENT, so
    // the value counts as errno just for the system category.
    const int err = ec.category() == std::system_category() ? ec.value() : 0;
    // ENOTDIR comes from a path like a.txt/b where a.txt is a file, which counts as not existing.
    if (ec == std::errc::no_such_file_or_directory || err == ENOTDIR) {
      return fail(file_error_class("检查本地文件", detail::make_error(detail::FsErrc::path_does_not_exist)));
    }
    if (err != ELOOP) return fail(file_error_class("检查本地文件", ec));  // a link loop still exists
  }
  // After a link loop st is empty, so the link is shown as a file.
  const bool isFolder = st && S_ISDIR(st->st_mode);
  const std::string refused = "file_io_error: 打开系统文件管理器失败：";
  if (app.launcher == nullptr) return fail(refused + kNoDesktop);
  // Neither the file manager nor the folder's handler took it: the file is
  // there, the desktop could not show it. The reason goes back to the seller.
  if (auto failure = app.launcher->reveal(absolute_path(path), isFolder)) return fail(refused + *failure);
  return true;
}

Result<bool> delete_local_file(const AppHandle& /*app*/, const std::string& path,
                               const std::optional<std::string>& workspaceDir) {
  auto st = detail::stat_path(path);
  if (!st) return false;
  if (S_ISDIR(st->st_mode)) return fail("只能删除文件，不能删除目录。");

  auto file = canonical_path(path);
  if (!file) return Error{file.error()};
  auto appData = resolve_app_data_dir();
  if (!appData) return Error{appData.error()};
  auto appDataCanonical = canonical_path(appData.value());
  if (!appDataCanonical) return Error{appDataCanonical.error()};
  auto workspace = resolve_workspace_dir(workspaceDir);
  if (!workspace) return Error{workspace.error()};
  auto workspaceCanonical = canonical_path(workspace.value().path);
  if (!workspaceCanonical) return Error{workspaceCanonical.error()};

  const std::string& f = file.value();
  // Being inside either folder is enough. /ws/../x.txt has become /x.txt by now and is judged
  // there.
  if (!path_is_inside(f, appDataCanonical.value()) && !path_is_inside(f, workspaceCanonical.value())) {
    return fail("拒绝删除工作区外的文件。");
  }
  // The database and the key store (key files and their master key) live
  // beside the default workspace.
  const std::string database = detail::join_path(appDataCanonical.value(), "qavo-davoduz.sqlite");
  // Plain comparison works because both sides are built on resolved paths. The -wal file can hold
  // committed changes not yet in the database, so it is kept too.
  if (f == database || f == database + "-wal" || f == database + "-shm" ||
      path_is_inside(f, detail::join_path(appDataCanonical.value(), "provider-secrets")) ||
      path_is_inside(f, detail::join_path(appDataCanonical.value(), "keystore"))) {
    return fail("拒绝删除运行时数据库或密钥文件。");
  }
  if (::unlink(f.c_str()) != 0) return fail(file_error_class("删除本地文件", detail::last_errno()));
  return true;
}

Result<bool> open_external_url(const AppHandle& app, const std::string& url) {
  const std::string link = detail::trim_unicode_space(url);
  if (link.empty()) return fail("外部链接不合法。");
  // Decoded before the test, since a byte test would reject À, whose bytes C3 80 include 80 while
  // its code point C0 is allowed.
  for (size_t i = 0; i < link.size();) {
    const char32_t cp = detail::next_code_point(link, i);
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return fail("外部链接不合法。");
  }
  std::string lower = link;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower.rfind("https://", 0) != 0 && lower.rfind("http://", 0) != 0) {
    return fail("只允许打开 http 或 https 链接");
  }
  if (app.launcher == nullptr) return fail(std::string("打开外部链接失败：") + kNoDesktop);
  if (auto error = app.launcher->open_uri(link)) return fail("打开外部链接失败：" + *error);
  return true;
}

}  // namespace qavo::files

// Folder resolution, file error texts, path rules and name cleaning.

#include "files/folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "files/fs_util.hpp"

namespace qavo::files {

using namespace detail;

namespace {

// Names the application's folder under the user's data directory. Changing this or the database
// name makes the host look in a new place and leaves existing data behind.
constexpr const char* kAppIdentifier = "com.qavo.ecommerce-toolbox";
constexpr const char* kDatabaseFile = "qavo-davoduz.sqlite";
// storage_info pairs these names with its fields by position, so both lists must keep the same
// order and length.
constexpr const auto& kSubfolders = kWorkspaceSubfolders;

// Room for the "-999" of a numbered variant within the 255-byte name limit.
constexpr size_t kMaxNameBytes = 255 - 4;
// Counted in characters, so it does not bound the bytes: 180 Chinese characters take 540 bytes,
// and the byte cap above then decides.
constexpr size_t kMaxNameCodePoints = 180;

// Turns an error into the stable token that starts a file error message. An error without a case
// of its own becomes "file_io_error".
const char* error_class_token(const std::error_code& error) {
  // The default condition maps system errnos and the codes of fs_category() onto the generic
  // category, so one switch serves both. A NUL in a path, for example, maps to invalid_argument,
  // that is EINVAL, and gives "file_invalid_path".
  const std::error_condition cond = error.default_error_condition();
  if (cond.category() == std::generic_category()) {
    switch (cond.value()) {
      case ENOENT:
      case ENOTDIR:
        return "file_not_found";
      case EACCES:
      case EPERM:
        return "file_permission_denied";
      case EEXIST:
        return "file_already_exists";
      case EINVAL:
        return "file_invalid_path";
      case ENOSPC:
        return "file_disk_full";
      default:
        break;
    }
  }
  return "file_io_error";
}

}  // namespace

OrderedJson to_json(const AppStorageInfo& info) {
  OrderedJson j = OrderedJson::object();
  j["appDataDir"] = info.appDataDir;
  j["workspaceDir"] = info.workspaceDir;
  j["usingCustomWorkspace"] = info.usingCustomWorkspace;
  j["databasePath"] = info.databasePath;
  j["assetsDir"] = info.assetsDir;
  j["uploadsDir"] = info.uploadsDir;
  j["generatedDir"] = info.generatedDir;
  j["videosDir"] = info.videosDir;
  j["exportsDir"] = info.exportsDir;
  j["avatarsDir"] = info.avatarsDir;
  j["tempDir"] = info.tempDir;
  j["logsDir"] = info.logsDir;
  return j;
}

Result<std::string> resolve_app_data_dir() {
  // Independent of the working directory, so the database and keys stay put.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // An empty or relative value is passed over in favour of HOME, since it would make the result
  // depend on the working directory.
  if (xdg != nullptr && xdg[0] == '/') return join_path(xdg, kAppIdentifier);
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return fail("unknown path");
  return join_path(join_path(home, ".local/share"), kAppIdentifier);
}

// A missing or blank setting falls back to the app-data folder, which is not created here; only a
// custom folder is. App data is resolved first, so a failure there is returned even when a custom
// folder was given.
Result<WorkspaceDir> resolve_workspace_dir(const std::optional<std::string>& workspaceDir) {
  auto appData = resolve_app_data_dir();
  if (!appData) return Error{appData.error()};
  if (!workspaceDir) return WorkspaceDir{appData.value(), false};
  std::string trimmed = trim_unicode_space(*workspaceDir);
  if (trimmed.empty()) return WorkspaceDir{appData.value(), false};
  if (auto ec = make_dirs(trimmed)) return fail(folder_error_text(trimmed, ec));
  return WorkspaceDir{std::move(trimmed), true};
}

Result<AppStorageInfo> storage_info(const std::optional<std::string>& workspaceDir) {
  auto appData = resolve_app_data_dir();
  if (!appData) return Error{appData.error()};
  auto workspace = resolve_workspace_dir(workspaceDir);
  if (!workspace) return Error{workspace.error()};

  AppStorageInfo info;
  info.appDataDir = appData.value();
  info.workspaceDir = workspace.value().path;
  info.usingCustomWorkspace = workspace.value().custom;
  info.databasePath = join_path(info.appDataDir, kDatabaseFile);
  // The order must match kWorkspaceSubfolders, because the loop below fills entry i from name i.
  // Swapping two entries would silently point, say, uploads at the videos folder.
  std::string* dirs[] = {&info.assetsDir,  &info.uploadsDir, &info.generatedDir, &info.videosDir,
                         &info.exportsDir, &info.avatarsDir, &info.tempDir,      &info.logsDir};
  for (size_t i = 0; i < kSubfolders.size(); ++i) *dirs[i] = join_path(info.workspaceDir, kSubfolders[i]);

  // The app-data folder holds the database and the key store: private to the user.
  if (auto ec = make_dirs(info.appDataDir, 0700)) return fail(folder_error_text(info.appDataDir, ec));
  for (const std::string* dir : dirs) {
    if (auto ec = make_dirs(*dir)) return fail(folder_error_text(*dir, ec));
  }
  return info;
}

void take_away_mode_bits(const std::string& path, unsigned allowed, bool folder) {
  struct stat st {};
  // lstat looks at the entry itself, so a link fails the type check below instead of leading chmod
  // to its target.
  if (::lstat(path.c_str(), &st) != 0) return;
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return;
  const mode_t current = st.st_mode & 07777;
  // chmod runs only when there is a bit to remove. With `allowed` 0600, a file of mode 0644 has
  // the extra bits 0044 and becomes 0600, while one of mode 0400 has none and stays as it is.
  if ((current & ~static_cast<mode_t>(allowed)) != 0) ::chmod(path.c_str(), current & allowed);
}

std::string os_error_text(const std::error_code& error) {
  // Only errno values have a system text and a number worth showing, such as "No such file or
  // directory (os error 2)". Other categories, among them fs_category(), supply their own message.
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    char buf[512];
    // This is the GNU form of strerror_r: the text is in the returned pointer, which need not be
    // `buf`.
    const char* msg = ::strerror_r(error.value(), buf, sizeof buf);
    std::string text = msg ? msg : "";
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) text = "OS Error " + std::to_string(error.value());
    return text + " (os error " + std::to_string(error.value()) + ")";
  }
  return error.message();
}

std::string folder_error_text(std::string_view folder, const std::error_code& error) {
  // A name the system refused to take is not repeated into a message.
  if (folder.find('\0') != std::string_view::npos) return os_error_text(error);
  const char* reason = "无法创建或打开";
  const std::error_condition cond = error.default_error_condition();
  if (cond.category() == std::generic_category()) {
    switch (cond.value()) {
      case EACCES:
      case EPERM:
        reason = "当前用户没有读写权限";
        break;
      // make_dirs reports a file in place of the final folder as EEXIST and one further up the
      // path as ENOTDIR; to the user both are the same obstacle.
      case ENOTDIR:
      case EEXIST:
        reason = "路径上有同名的文件占着位置";
        break;
      case ENOENT:
        reason = "上级文件夹不存在，或那里不允许新建文件夹";
        break;
      case EROFS:
        reason = "所在的磁盘只能读取";
        break;
      case ENOSPC:
        reason = "磁盘空间不足";
        break;
      default:
        break;
    }
  }
  std::string text = "无法使用文件夹 ";
  text += folder;
  text += "：";
  text += reason;
  text += "（";
  text += os_error_text(error);
  text += "）";
  return text;
}

// The token comes first so that a reader of the message can tell the class without parsing the
// translated text. A full disk gives "file_disk_full: " followed by the step and the system's
// text.
std::string file_error_class(std::string_view step, const std::error_code& error) {
  std::string text = error_class_token(error);
  text += ": ";
  text += step;
  text += "失败：";
  text += os_error_text(error);
  return text;
}

// Shows at most the last two components, so a message does not reveal the whole path.
// "/home/u/pics/a.png" becomes ".../pics/a.png". Backslashes count as separators too, and blank
// components are skipped.
std::string display_path(std::string_view path) {
  std::string text(path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  std::vector<std::string> parts;
  size_t pos = 0;
  // `pos` may equal the size once, which yields an empty part that is dropped; the step past the
  // end then stops the loop.
  while (pos <= text.size()) {
    size_t next = text.find('/', pos);
    if (next == std::string::npos) next = text.size();
    std::string part = text.substr(pos, next - pos);
    if (!trim_unicode_space(part).empty()) parts.push_back(std::move(part));
    pos = next + 1;
  }
  if (parts.empty()) return "[redacted-path]";
  if (parts.size() == 1) return ".../" + parts[0];
  return ".../" + parts[parts.size() - 2] + "/" + parts.back();
}

namespace {

// "/" for the root, then the names; repeated and trailing separators count
// once or not at all, "." is dropped except at the front of a relative path.
std::vector<std::string_view> path_elements(std::string_view path) {
  // "/a//b/./" gives "/", "a", "b", and "./a" gives ".", "a". The views point into `path`, so they
  // must not outlive its text.
  std::vector<std::string_view> out;
  size_t pos = 0;
  if (!path.empty() && path[0] == '/') {
    out.emplace_back("/");
    pos = 1;
  }
  while (pos < path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    std::string_view part = path.substr(pos, next - pos);
    if (!part.empty() && !(part == "." && !out.empty())) out.push_back(part);
    pos = next + 1;
  }
  return out;
}

}  // namespace

bool path_is_inside(std::string_view path, std::string_view root) {
  // Lexical and byte for byte: Linux names are case-sensitive.
  const auto inner = path_elements(path);
  const auto outer = path_elements(root);
  // Whole components are compared, not a text prefix, so "/data/ab" is not inside "/data/a". A
  // path counts as inside itself.
  if (outer.size() > inner.size()) return false;
  for (size_t i = 0; i < outer.size(); ++i) {
    if (inner[i] != outer[i]) return false;
  }
  return true;
}

namespace {

// Removes dots at both ends and keeps the inner ones: "..a.b." becomes "a.b". Text made of dots
// alone becomes empty.
std::string strip_dots(std::string_view s) {
  size_t b = s.find_first_not_of('.');
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of('.');
  return std::string(s.substr(b, e - b + 1));
}

bool is_reserved_device_name(std::string_view name) {
  // Windows reserves these names whatever follows the first dot, so only the part before it is
  // judged, without regard to ASCII case: "com1.txt" is reserved, while "COM0" and "console" are
  // not.
  std::string_view head = name.substr(0, name.find('.'));
  std::string part = trim_unicode_space(head);
  if (part.size() != 3 && part.size() != 4) return false;
  for (char& c : part) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (part == "CON" || part == "PRN" || part == "AUX" || part == "NUL") return true;
  if (part.size() == 4 && (part.compare(0, 3, "COM") == 0 || part.compare(0, 3, "LPT") == 0)) {
    return part[3] >= '1' && part[3] <= '9';
  }
  return false;
}

// Cuts to at most `max_bytes` without splitting a character.
std::string cut_utf8(std::string text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // If the byte at the cut is a continuation byte, the cut moves back to the start of that
  // character. With 3-byte characters and a limit of 251, bytes 251 and 250 belong to the
  // character starting at 249, so 249 bytes remain: 83 whole characters.
  size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

}  // namespace

// Makes one valid path component out of free text: replace forbidden characters, trim, handle
// reserved names, then cap the length. The result is never empty, since a name with nothing left
// becomes "asset.bin".
std::string sanitize_file_name(std::string_view name) {
  std::string replaced;
  replaced.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const char32_t cp = next_code_point(name, i);
    // Each forbidden character becomes one "-", so "a/b:c" gives "a-b-c". Replacing both slashes
    // is what keeps the name from reaching into another folder.
    const bool forbidden = cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || cp == '"' || cp == '*' || cp == '/' ||
                           cp == ':' || cp == '<' || cp == '>' || cp == '?' || cp == '\\' || cp == '|';
    if (forbidden) {
      replaced += '-';
    } else {
      append_utf8(replaced, cp);
    }
  }
  // Blanks are trimmed again because removing the dots can expose new ones: ". a ." loses its dots
  // first and then the blanks around "a".
  std::string cleaned = trim_unicode_space(strip_dots(trim_unicode_space(replaced)));
  // Blanks between dots (". . .") can leave "." or "..", which name folders.
  if (cleaned.find_first_not_of('.') == std::string::npos) return "asset.bin";

  if (is_reserved_device_name(cleaned)) {
    // The suffix goes in front of the extension so the file type survives: "con.txt" becomes
    // "con-file.txt", and plain "con" becomes "con-file".
    const size_t dot = cleaned.rfind('.');
    if (dot != std::string::npos && dot != 0 && dot != cleaned.size() - 1) {
      cleaned = cleaned.substr(0, dot) + "-file" + cleaned.substr(dot);
    } else {
      cleaned += "-file";
    }
  } else {
    size_t i = 0;
    // `i` moves by whole characters, so the resize below cuts at a character boundary. A shorter
    // name ends the loop with `i` at its size and is left unchanged.
    for (size_t count = 0; i < cleaned.size() && count < kMaxNameCodePoints; ++count) next_code_point(cleaned, i);
    cleaned.resize(i);
  }
  // The byte cap keeps every numbered variant a valid Linux name.
  return cut_utf8(std::move(cleaned), kMaxNameBytes);
}

std::string sanitize_subdir_name(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    const char32_t cp = next_code_point(name, i);
    const bool keep = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '_';
    // Kept characters are ASCII, so the cast loses nothing. Any other character becomes a single
    // "-", however many bytes it had: "my folder/图" turns into "my-folder--" and, after trimming,
    // "my-folder".
    out += keep ? static_cast<char>(cp) : '-';
  }
  const size_t b = out.find_first_not_of('-');
  if (b == std::string::npos) return {};
  return out.substr(b, out.find_last_not_of('-') - b + 1);
}

namespace {

// Writes everything; on failure returns the error.
std::error_code write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    // write may take fewer bytes than asked, so pointer and size advance by what was accepted. An
    // interrupted call is repeated with the same bytes.
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_errno();
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

namespace {

// Tries the target's name and then its "-N" variants until `claim` takes one
// that no file has yet. `claim` answers 0 on success, EEXIST for a taken
// name, or another errno, which ends the search with `step`'s error text.
template <class Claim>
Result<std::string> claim_unique_name(const std::string& targetPath, const char* step, Claim&& claim) {
  if (has_nul(targetPath)) return fail(file_error_class(step, make_error(FsErrc::nul_in_path)));
  const size_t slash = targetPath.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : targetPath.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? targetPath : targetPath.substr(slash + 1);
  std::string stem = name;
  std::string ext;
  const size_t dot = name.rfind('.');
  // A leading dot does not start an extension, so ".env" is numbered as ".env-1". Only the last
  // dot splits: "a.tar.gz" becomes "a.tar-1.gz".
  if (dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot + 1);
  }

  // Number 0 is the plain name, so up to 1000 names are tried: "pic.png", "pic-1.png" and on to
  // "pic-999.png".
  for (int n = 0; n <= 999; ++n) {
    std::string candidate = folder;
    if (n == 0) {
      candidate += name;
    } else {
      candidate += stem + "-" + std::to_string(n);
      if (!ext.empty()) candidate += "." + ext;
    }
    // The claim itself has to take the name in one step. Testing for a free name first would let
    // another process slip in between the test and the creation.
    const int err = claim(candidate);
    if (err == EEXIST) continue;
    if (err != 0) return fail(file_error_class(step, errno_code(err)));
    return candidate;
  }
  return fail("无法创建唯一的资产文件名，请更换文件名或清理目标目录。");
}

}  // namespace

Result<std::string> write_unique_asset_file(const std::string& targetPath, const std::vector<uint8_t>& bytes) {
  // Kept apart from the claim's result because creating and writing fail under different step
  // texts, and a failed write must not make the search try the next name.
  std::optional<std::error_code> writeError;
  auto written = claim_unique_name(targetPath, "创建资产文件", [&](const std::string& candidate) {
    // O_EXCL: a name another writer took first is never opened.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    std::error_code ec = write_all(fd, bytes.data(), bytes.size());
    if (::close(fd) != 0 && !ec) ec = last_errno();
    if (ec) {
      ::unlink(candidate.c_str());  // no half-written asset left behind
      writeError = ec;
    }
    // Zero ends the search even after a failed write; `writeError` carries that failure out.
    return 0;
  });
  // Has to be checked before returning `written`, which after a failed write holds the path of a
  // file already removed.
  if (writeError) return fail(file_error_class("写入资产文件", *writeError));
  return written;
}

int move_without_replacing(const std::string& from, const std::string& to) {
  // renameat2 refuses a taken name; where the file system lacks it a hard
  // link does the same.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  // EINVAL and ENOSYS mean that the flag or the call is not supported. Other errors, EEXIST among
  // them, are real answers and go back to the caller.
  if (err != EINVAL && err != ENOSYS) return err;
  // link fails with EEXIST when `to` is taken, which keeps the no-replace rule. For a moment the
  // file has both names.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// The file is finished before it gets its final name, so unlike with write_unique_asset_file
// nobody can see it half written under that name. A taken name comes back as EEXIST and moves the
// search to the next variant.
Result<std::string> place_unique_asset_file(const std::string& targetPath, const std::string& completePath) {
  return claim_unique_name(targetPath, "创建资产文件", [&](const std::string& candidate) {
    return move_without_replacing(completePath, candidate);
  });
}

// Without errors this is an empty array, not null.
OrderedJson serialize_errors_field(const std::vector<std::string>& errors) {
  OrderedJson arr = OrderedJson::array();
  for (const auto& e : errors) arr.push_back(e);
  return arr;
}

}  // namespace qavo::files

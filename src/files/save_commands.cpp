// Storage information and saving bytes into the workspace.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "files/asset_stream.hpp"
#include "files/commands.hpp"
#include "files/folders.hpp"
#include "files/fs_util.hpp"

namespace qavo::files {

// Puts bytes into the workspace's asset folder, whole or piece by piece, and answers with the
// final path, size and content type. save_binary_asset writes a finished vector in one call.
// AssetStream opens a temporary file at the first write and appends to it, then commit closes it
// and moves it to its real name; a stream destroyed before that removes its temporary file. Both
// ways get their target from asset_target, which creates the folder.
Result<OrderedJson> get_app_storage_info(const AppHandle& /*app*/, const std::optional<std::string>& workspaceDir) {
  auto info = storage_info(workspaceDir);
  if (!info) return Error{info.error()};
  return to_json(info.value());
}

namespace {

// The cleaned target path inside its (created) asset folder.
Result<std::string> asset_target(const std::string& defaultFilename, const std::string& subdir,
                                 const std::optional<std::string>& workspaceDir) {
  const std::string name = sanitize_file_name(defaultFilename);
  auto workspace = resolve_workspace_dir(workspaceDir);
  if (!workspace) return Error{workspace.error()};

  std::string folder = detail::join_path(workspace.value().path, "assets");
  const std::string cleanSubdir = sanitize_subdir_name(subdir);
  // A subdir that cleans to nothing puts the file straight into assets.
  if (!cleanSubdir.empty()) folder = detail::join_path(folder, cleanSubdir);
  if (auto ec = detail::make_dirs(folder)) return fail(file_error_class("创建资产目录", ec));
  return detail::join_path(folder, name);
}

OrderedJson saved_file_result(const std::string& path, uint64_t bytes, const std::string& contentType) {
  OrderedJson result = OrderedJson::object();
  result["filePath"] = path;
  result["bytes"] = bytes;
  result["contentType"] = contentType;
  return result;
}

}  // namespace

Result<OrderedJson> save_binary_asset(const AppHandle& /*app*/, const std::string& defaultFilename,
                                      const std::string& subdir, const std::string& contentType,
                                      const std::vector<uint8_t>& bytes,
                                      const std::optional<std::string>& workspaceDir) {
  auto target = asset_target(defaultFilename, subdir, workspaceDir);
  if (!target) return Error{target.error()};
  auto written = write_unique_asset_file(target.value(), bytes);
  if (!written) return Error{written.error()};
  return saved_file_result(written.value(), bytes.size(), contentType);
}

AssetStream::AssetStream(std::string defaultFilename, std::string subdir, std::optional<std::string> workspaceDir)
    : defaultFilename_(std::move(defaultFilename)), subdir_(std::move(subdir)), workspaceDir_(std::move(workspaceDir)) {}

// After a successful commit both members are reset and this does nothing; before it, the
// unfinished file goes away.
AssetStream::~AssetStream() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

std::optional<std::string> AssetStream::open() {
  auto target = asset_target(defaultFilename_, subdir_, workspaceDir_);
  if (!target) return target.error();
  target_ = target.value();
  // Hidden, in the target's folder (so the final rename stays on one file system).
  // Created like the asset itself (mode 0666 less the umask), under a random name.
  const size_t slash = target_.rfind('/');
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    // Eight hex digits and the closing NUL need 9 of the 16 bytes; 48879 gives
    // .download-0000beef.part.
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    std::string candidate = target_.substr(0, slash + 1) + ".download-" + suffix + ".part";
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // Set together and on success alone, so a failed open can be tried again by the next write.
      fd_ = fd;
      temp_ = std::move(candidate);
      return std::nullopt;
    }
    // O_EXCL reports a name clash as EEXIST, which earns a new name; another error would likely
    // repeat and is returned at once.
    if (errno != EEXIST) return file_error_class("创建资产文件", detail::last_errno());
  }
  return file_error_class("创建资产文件", detail::errno_code(EEXIST));
}

std::optional<std::string> AssetStream::write(const char* data, size_t size) {
  // temp_ is tested too: after a commit that failed, fd_ is -1 but the stream must not start a
  // second file.
  if (fd_ < 0 && temp_.empty()) {
    if (auto failed = open()) return failed;
  }
  // write may take part of the data; bytes_ grows by what was taken, so it matches the file.
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return file_error_class("写入资产文件", detail::last_errno());
    }
    data += n;
    size -= static_cast<size_t>(n);
    bytes_ += static_cast<uint64_t>(n);
  }
  return std::nullopt;
}

Result<OrderedJson> AssetStream::commit(const std::string& contentType) {
  if (fd_ < 0 && temp_.empty()) {
    if (auto failed = open()) return fail(*failed);  // an empty body still makes its file
  }
  const int fd = fd_;
  // Cleared before close, so the destructor does not close the number again, even when close
  // fails.
  fd_ = -1;
  if (::close(fd) != 0) return fail(file_error_class("写入资产文件", detail::last_errno()));
  // Placed after close has reported late write errors. On failure temp_ stays set and the
  // destructor removes the file.
  auto placed = place_unique_asset_file(target_, temp_);
  if (!placed) return Error{placed.error()};
  temp_.clear();
  return saved_file_result(placed.value(), bytes_, contentType);
}

}  // namespace qavo::files

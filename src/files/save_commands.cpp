// Storage information and saving bytes into the workspace.

#include "files/commands.hpp"
#include "files/folders.hpp"
#include "files/fs_util.hpp"

namespace qavo::files {

Result<OrderedJson> get_app_storage_info(const AppHandle& /*app*/, const std::optional<std::string>& workspaceDir) {
  auto info = storage_info(workspaceDir);
  if (!info) return Error{info.error()};
  return to_json(info.value());
}

Result<OrderedJson> save_binary_asset(const AppHandle& /*app*/, const std::string& defaultFilename,
                                      const std::string& subdir, const std::string& contentType,
                                      const std::vector<uint8_t>& bytes,
                                      const std::optional<std::string>& workspaceDir) {
  const std::string name = sanitize_file_name(defaultFilename);
  auto workspace = resolve_workspace_dir(workspaceDir);
  if (!workspace) return Error{workspace.error()};

  std::string folder = detail::join_path(workspace.value().path, "assets");
  const std::string cleanSubdir = sanitize_subdir_name(subdir);
  if (!cleanSubdir.empty()) folder = detail::join_path(folder, cleanSubdir);
  if (auto ec = detail::make_dirs(folder)) return fail(file_error_class("创建资产目录", ec));

  auto written = write_unique_asset_file(detail::join_path(folder, name), bytes);
  if (!written) return Error{written.error()};

  OrderedJson result = OrderedJson::object();
  result["filePath"] = written.value();
  result["bytes"] = static_cast<uint64_t>(bytes.size());
  result["contentType"] = contentType;
  return result;
}

}  // namespace qavo::files

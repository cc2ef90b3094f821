// Placeholder bodies: these commands are registered with their real
// arguments but are not available yet.

#include "files/commands.hpp"

namespace qavo::files {

Result<OrderedJson> find_files_by_names(const std::string& /*rootDir*/, const std::vector<std::string>& /*fileNames*/, std::optional<uint32_t> /*maxDepth*/) {
  return fail("命令 find_files_by_names 暂不可用。");
}

Result<bool> reveal_path(const AppHandle& /*app*/, const std::string& /*path*/) {
  return fail("命令 reveal_path 暂不可用。");
}

Result<bool> file_exists(const std::string& /*path*/) {
  return fail("命令 file_exists 暂不可用。");
}

Result<bool> delete_local_file(const AppHandle& /*app*/, const std::string& /*path*/, const std::optional<std::string>& /*workspaceDir*/) {
  return fail("命令 delete_local_file 暂不可用。");
}

Result<bool> open_external_url(const AppHandle& /*app*/, const std::string& /*url*/) {
  return fail("命令 open_external_url 暂不可用。");
}

Result<OrderedJson> get_storage_usage(const AppHandle& /*app*/, const std::optional<std::string>& /*workspaceDir*/) {
  return fail("命令 get_storage_usage 暂不可用。");
}

Result<OrderedJson> migrate_workspace_files(const std::string& /*sourceWorkspaceDir*/, const std::string& /*targetWorkspaceDir*/) {
  return fail("命令 migrate_workspace_files 暂不可用。");
}

Result<OrderedJson> get_runtime_diagnostics(const AppHandle& /*app*/, const std::optional<std::string>& /*workspaceDir*/) {
  return fail("命令 get_runtime_diagnostics 暂不可用。");
}

}  // namespace qavo::files

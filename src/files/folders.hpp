#pragma once
// Folder services and path rules shared by every host subsystem. They keep no
// state and take no lock, so workers may call them too.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace qavo::files {

// The sub-folders of a workspace, in their fixed order: the only places the
// application keeps pictures and files there.
inline constexpr std::array<const char*, 8> kWorkspaceSubfolders = {"assets", "uploads", "generated", "videos",
                                                                    "exports", "avatars", "temp", "logs"};

struct AppStorageInfo {
  std::string appDataDir;
  std::string workspaceDir;
  bool usingCustomWorkspace = false;
  std::string databasePath;
  std::string assetsDir;
  std::string uploadsDir;
  std::string generatedDir;
  std::string videosDir;
  std::string exportsDir;
  std::string avatarsDir;
  std::string tempDir;
  std::string logsDir;
};

OrderedJson to_json(const AppStorageInfo& info);

// $XDG_DATA_HOME (absolute) or $HOME/.local/share, joined with the identifier.
// Does not create the folder.
Result<std::string> resolve_app_data_dir();
struct WorkspaceDir {
  std::string path;
  bool custom = false;
};
// The trimmed custom folder (created with its parents) or the app-data folder.
Result<WorkspaceDir> resolve_workspace_dir(const std::optional<std::string>& workspaceDir);

// Creates the app-data folder and the workspace sub-folders when missing.
Result<AppStorageInfo> storage_info(const std::optional<std::string>& workspaceDir);

// "{class}: {step}失败：{os text}" with the file_ class of the error.
std::string file_error_class(std::string_view step, const std::error_code& error);
// "无法使用文件夹 {folder}：{Chinese cause}（{os text}）": a folder the host
// needs but cannot create or enter, named for the person who must fix it.
std::string folder_error_text(std::string_view folder, const std::error_code& error);
// The system's message + " (os error N)".
std::string os_error_text(const std::error_code& error);

// Takes away the permission bits outside `allowed` (e.g. 0700 for a private
// folder, 0600 for a private file), never giving any: a file the user made
// read-only stays so. Only a folder (`folder`) or a regular file is touched;
// links are left alone, as is anything that is not there.
void take_away_mode_bits(const std::string& path, unsigned allowed, bool folder);
// ".../a/b" for messages.
std::string display_path(std::string_view path);
bool path_is_inside(std::string_view path, std::string_view root);
std::string sanitize_file_name(std::string_view name);
// ASCII letters, digits and "_"; everything else "-", outer "-" removed. May be empty.
std::string sanitize_subdir_name(std::string_view name);
// Creates `targetPath` or its first free "-N" variant exclusively and writes
// `bytes`; returns the path written.
Result<std::string> write_unique_asset_file(const std::string& targetPath, const std::vector<uint8_t>& bytes);
// Moves a file to `to` unless a file of that name exists: 0, or the errno.
int move_without_replacing(const std::string& from, const std::string& to);
// Moves the complete file at `completePath` (in the target's folder) to
// `targetPath` or its first free "-N" variant, never replacing a file;
// returns the path it now has.
Result<std::string> place_unique_asset_file(const std::string& targetPath, const std::string& completePath);
// The `errors` member of the maintenance results.
OrderedJson serialize_errors_field(const std::vector<std::string>& errors);

}  // namespace qavo::files

/*
 * Declares the command bodies that the host calls with plain arguments and that answer through
 * Result, as JSON, a path or a flag. A caller tests the Result before it takes the value out.
 */
#pragma once
// Bodies of the folder, file, dialog and diagnostics commands.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_handle.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace qavo::files {

Result<OrderedJson> get_app_storage_info(const AppHandle& app, const std::optional<std::string>& workspaceDir);
Result<OrderedJson> save_binary_asset(const AppHandle& app, const std::string& defaultFilename,
                                      const std::string& subdir, const std::string& contentType,
                                      const std::vector<uint8_t>& bytes,
                                      const std::optional<std::string>& workspaceDir);
Result<OrderedJson> select_workspace_dir(const AppHandle& app);  // AppStorageInfo or null
// Two layers to test: the Result for failure, then the optional for whether there is a path at
// all.
Result<std::optional<std::string>> select_local_file(const AppHandle& app);
Result<std::optional<std::string>> select_local_dir(const AppHandle& app);
// The last two arguments have the same type and are told apart by position only, so workspaceDir
// cannot be passed without defaultDir.
Result<std::optional<std::string>> save_data_url_dialog(const AppHandle& app, const std::string& defaultFilename,
                                                        const std::string& dataUrl, const std::string& extension,
                                                        const std::string& description,
                                                        const std::optional<std::string>& defaultDir = std::nullopt,
                                                        const std::optional<std::string>& workspaceDir = std::nullopt);
Result<OrderedJson> find_files_by_names(const std::string& rootDir, const std::vector<std::string>& fileNames,
                                        std::optional<uint32_t> maxDepth);  // object of strings
// A successful Result can still hold false, so a caller needs both tests.
Result<bool> reveal_path(const AppHandle& app, const std::string& path);
Result<bool> file_exists(const std::string& path);  // never an error
Result<bool> delete_local_file(const AppHandle& app, const std::string& path,
                               const std::optional<std::string>& workspaceDir);
Result<bool> open_external_url(const AppHandle& app, const std::string& url);
Result<OrderedJson> get_storage_usage(const AppHandle& app, const std::optional<std::string>& workspaceDir);
Result<OrderedJson> migrate_workspace_files(const std::string& sourceWorkspaceDir,
                                            const std::string& targetWorkspaceDir);
// Not a read-only call: it writes and removes a probe file in the storage folders and a probe
// entry in the key store. The default for checkLogIndex asks for the full index check, so callers
// that must be quick pass false.
Result<OrderedJson> get_runtime_diagnostics(const AppHandle& app, const std::optional<std::string>& workspaceDir,
                                            bool checkLogIndex = true);

}  // namespace qavo::files

#pragma once
// Bodies of the key-store commands (main thread) and of the four provider
// commands (worker threads).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_handle.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace qavo::providers {

Result<bool> save_provider_key(const AppHandle& app, const std::string& keyRef, const std::string& apiKey);
Result<std::string> get_provider_key(const AppHandle& app, const std::string& keyRef);
// False when no source holds a key; an error for a refused keyRef or a key
// that is stored but cannot be read (the text names the cause).
Result<bool> has_provider_key(const AppHandle& app, const std::string& keyRef);
Result<bool> clear_provider_key(const AppHandle& app, const std::string& keyRef);  // an error only for a refused keyRef

// ProviderHttpResponse, as the text the page receives.
Result<RawJson> provider_request(const AppHandle& app, const std::string& keyRef, const std::string& url,
                                 const std::string& method, const std::optional<Json>& body);
Result<RawJson> provider_upload_image(const AppHandle& app, const std::string& keyRef, const std::string& url,
                                      const std::string& fileName, const std::string& contentType,
                                      const std::vector<uint8_t>& bytes);
Result<RawJson> provider_upload_image_from_path(const AppHandle& app, const std::string& keyRef,
                                                const std::string& url, const std::string& filePath,
                                                const std::string& fileName, const std::string& contentType);
// SavedFileResult
Result<OrderedJson> download_remote_asset(const AppHandle& app, const std::string& url,
                                          const std::string& defaultFilename, const std::string& subdir,
                                          const std::optional<std::string>& workspaceDir);

}  // namespace qavo::providers

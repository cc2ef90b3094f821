#pragma once
// The provider commands with the test seams of TransportOptions. The host's
// commands (providers/commands.hpp) call these with the defaults.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_handle.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "providers/http_client.hpp"

namespace qavo::providers {

inline constexpr std::chrono::milliseconds kRequestTimeLimit{90000};
inline constexpr std::chrono::milliseconds kUploadTimeLimit{120000};
inline constexpr std::chrono::milliseconds kDownloadTimeLimit{120000};
// A provider's reply (request or upload) and a downloaded file are read up to
// these sizes; beyond them the call fails and nothing is kept.
inline constexpr uint64_t kMaxReplyBytes = uint64_t{64} << 20;
inline constexpr uint64_t kMaxDownloadBytes = uint64_t{200} << 20;
std::string reply_too_large_text();
std::string download_too_large_text();
// A picture uploaded from a file is refused beyond this size, before it is
// read: no provider takes a larger one.
inline constexpr uint64_t kMaxUploadImageBytes = uint64_t{50} << 20;
std::string upload_too_large_text();

Result<RawJson> provider_request_with(const TransportOptions& options, const std::string& keyRef,
                                      const std::string& url, const std::string& method,
                                      const std::optional<Json>& body);

// The shared upload worker. Replies are ProviderHttpResponse as the text the
// page receives.
Result<RawJson> upload_image_to_provider(const TransportOptions& options, const std::string& keyRef,
                                         const std::string& url, const std::string& fileName,
                                         const std::string& contentType, const std::vector<uint8_t>& bytes);

Result<RawJson> upload_image_from_path_with(const TransportOptions& options, const std::string& keyRef,
                                            const std::string& url, const std::string& filePath,
                                            const std::string& fileName, const std::string& contentType);

Result<OrderedJson> download_remote_asset_with(const TransportOptions& options, const AppHandle& app,
                                               const std::string& url, const std::string& defaultFilename,
                                               const std::string& subdir,
                                               const std::optional<std::string>& workspaceDir);

// Valid method text: the nine standard names in upper case or any token.
bool valid_http_method(const std::string& method);

}  // namespace qavo::providers

// Placeholder bodies: these commands are registered with their real
// arguments but are not available yet.

#include "providers/commands.hpp"

namespace qavo::providers {

Result<bool> save_provider_key(const AppHandle& /*app*/, const std::string& /*keyRef*/, const std::string& /*apiKey*/) {
  return fail("命令 save_provider_key 暂不可用。");
}

Result<std::string> get_provider_key(const AppHandle& /*app*/, const std::string& /*keyRef*/) {
  return fail("命令 get_provider_key 暂不可用。");
}

Result<bool> has_provider_key(const AppHandle& /*app*/, const std::string& /*keyRef*/) {
  return fail("命令 has_provider_key 暂不可用。");
}

Result<bool> clear_provider_key(const AppHandle& /*app*/, const std::string& /*keyRef*/) {
  return fail("命令 clear_provider_key 暂不可用。");
}

Result<OrderedJson> provider_request(const AppHandle& /*app*/, const std::string& /*keyRef*/, const std::string& /*url*/, const std::string& /*method*/, const std::optional<Json>& /*body*/) {
  return fail("命令 provider_request 暂不可用。");
}

Result<OrderedJson> provider_upload_image(const AppHandle& /*app*/, const std::string& /*keyRef*/, const std::string& /*url*/, const std::string& /*fileName*/, const std::string& /*contentType*/, const std::vector<uint8_t>& /*bytes*/) {
  return fail("命令 provider_upload_image 暂不可用。");
}

Result<OrderedJson> provider_upload_image_from_path(const AppHandle& /*app*/, const std::string& /*keyRef*/, const std::string& /*url*/, const std::string& /*filePath*/, const std::string& /*fileName*/, const std::string& /*contentType*/) {
  return fail("命令 provider_upload_image_from_path 暂不可用。");
}

Result<OrderedJson> download_remote_asset(const AppHandle& /*app*/, const std::string& /*url*/, const std::string& /*defaultFilename*/, const std::string& /*subdir*/, const std::optional<std::string>& /*workspaceDir*/) {
  return fail("命令 download_remote_asset 暂不可用。");
}

}  // namespace qavo::providers

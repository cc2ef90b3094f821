#pragma once
// A workspace asset written as it arrives (a remote download): the bytes go
// to a temporary file beside the target, which gets its free name only once
// it is complete. A stream dropped before that leaves no file.

#include <cstdint>
#include <optional>
#include <string>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace qavo::files {

class AssetStream {
 public:
  AssetStream(std::string defaultFilename, std::string subdir, std::optional<std::string> workspaceDir);
  ~AssetStream();
  AssetStream(const AssetStream&) = delete;
  AssetStream& operator=(const AssetStream&) = delete;

  // Appends bytes; the first call resolves the folder and creates the
  // temporary file. The writer's error text on failure.
  std::optional<std::string> write(const char* data, size_t size);
  // Gives the file its free name and answers the SavedFileResult.
  Result<OrderedJson> commit(const std::string& contentType);

  uint64_t bytes() const { return bytes_; }

 private:
  std::optional<std::string> open();

  std::string defaultFilename_;
  std::string subdir_;
  std::optional<std::string> workspaceDir_;
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  uint64_t bytes_ = 0;
};

}  // namespace qavo::files

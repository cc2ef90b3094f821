#pragma once
// The one-part multipart/form-data body of an image upload, built by us.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace qavo::providers {

// "type/subtype" of token characters with optional "; name=value"
// parameters; type, subtype and parameter names in lower case.
Result<std::string> parse_mime_type(const std::string& text);

// The filename parameter's content: backslash and double quote escaped with a
// backslash; CR, LF and the other control characters (a tab aside)
// percent-encoded so no header line can be injected.
std::string escape_form_file_name(const std::string& name);

struct MultipartBody {
  std::string contentType;  // "multipart/form-data; boundary=..."
  std::string bytes;
};

// One part named "file"; a random boundary per call.
MultipartBody build_file_form(const std::string& fileName, const std::string& mimeType,
                              const std::vector<uint8_t>& content);

}  // namespace qavo::providers

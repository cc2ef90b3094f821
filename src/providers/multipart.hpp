#pragma once
// The one-part multipart/form-data body of an image upload, built by us.

#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "lib/result.hpp"
#include "providers/http_client.hpp"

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

// The form around its content: what comes before it and after it.
struct FormFrame {
  std::string contentType;  // "multipart/form-data; boundary=..."
  std::string head;
  std::string tail;
};

// One part named "file"; a random boundary per call.
FormFrame file_form_frame(const std::string& fileName, const std::string& mimeType);
MultipartBody build_file_form(const std::string& fileName, const std::string& mimeType,
                              const std::vector<uint8_t>& content);

// The form with its content read from an open file while it is sent, so a
// picture is never held in memory. `size` is the file's size when it was
// checked; a file that ends before it fails the upload, and bytes added
// after it are not sent. `readFailure` words a failed read.
class FileFormSource : public BodySource {
 public:
  FileFormSource(FormFrame frame, int fd, uint64_t size, std::function<std::string(std::error_code)> readFailure);
  uint64_t size() const override;
  bool rewind() override;
  long long read(char* data, size_t size) override;
  std::string failure() const override { return failure_; }

 private:
  FormFrame frame_;
  int fd_;
  uint64_t contentSize_;
  uint64_t position_ = 0;
  std::function<std::string(std::error_code)> readFailure_;
  std::string failure_;
};

}  // namespace qavo::providers

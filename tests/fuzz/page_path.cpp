// The page scheme: any request address maps to one catalogue key and an
// answer with a content type; the root page answers what is not there.

#include <string>

#include "config/asset_catalogue.hpp"
#include "fuzz_support.hpp"
#include "lib/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = qavo::fuzz::as_text(data, size);
  const std::string path = qavo::request_path(text);
  FUZZ_CHECK(qavo::first_invalid_utf8(path) == std::string_view::npos, path);
  FUZZ_CHECK(!path.empty() && path.front() != '/', path);

  const std::string key = qavo::catalogue_key(path);
  FUZZ_CHECK(!key.empty() && key.front() == '/', key);
  FUZZ_CHECK(key.find("//") == std::string::npos && key.find('\\') == std::string::npos, key);
  FUZZ_CHECK(key == "/" || key.back() != '/', key);

  const auto served = qavo::serve_embedded_asset(text);
  FUZZ_CHECK(served.found, "no answer at all");
  FUZZ_CHECK(!served.contentType.empty() && !served.body.empty(), served.contentType);
  return 0;
}

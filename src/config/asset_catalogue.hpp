#pragma once
// The embedded interface files: request path -> decompressed body and type.

#include <string>
#include <string_view>

namespace qavo {

struct ServedAsset {
  std::string body;
  std::string contentType;
};

// Applies the lookup order (exact key, then ".html", then "/index.html", then
// the root page) and decompresses the entry. Never fails: a missing or broken
// entry falls through to the root page.
ServedAsset serve_embedded_asset(std::string_view requestPath);

}  // namespace qavo

#pragma once
// The embedded interface files: request path -> decompressed body and type.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qavo {

// The origin of the application's page scheme; an address with any other
// origin has no path here.
inline constexpr std::string_view kPageOrigin = "qavo://localhost";

struct ServedAsset {
  std::string body;
  std::string contentType;
  // False only when not even the root page could be served: the request
  // then fails instead of answering an empty page.
  bool found = true;
};

// Applies the lookup order (exact key, then ".html", then "/index.html", then
// the root page) and decompresses the entry. A missing or broken entry falls
// through to the root page.
ServedAsset serve_embedded_asset(std::string_view requestPath);

// One file of the interface build, compressed with Brotli.
struct CatalogueEntry {
  std::string_view key;  // "/index.html", "/assets/…"
  const unsigned char* data;
  std::size_t size;
};

// The generated catalogue, sorted by key (byte order).
std::span<const CatalogueEntry> embedded_catalogue();
// False when the build had no interface build to embed (host-only builds get
// a minimal root page).
bool embedded_catalogue_has_interface();

// The same rules over any sorted catalogue (tests use small ones).
ServedAsset serve_asset_from(std::span<const CatalogueEntry> catalogue, std::string_view requestPath);

// Request address or path → the path the rules work on ("index.html",
// "assets/x.js"), and a path → its catalogue key.
std::string request_path(std::string_view request);
std::string catalogue_key(std::string_view path);
// The content type of an answer from the requested path and the served bytes.
std::string content_type_for(std::string_view path, std::string_view body);
// Brotli decompression; nullopt for data that does not decompress.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size);

}  // namespace qavo

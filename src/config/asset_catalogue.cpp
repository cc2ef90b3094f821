/*
 * Answers a request for an interface file out of an in-memory catalogue of Brotli-compressed
 * entries. The request is cut down to a decoded path, the path becomes a catalogue key, and a
 * short list of candidate keys is tried until one is found and decompresses. The content type is
 * then worked out from the requested path and the decompressed bytes. No state is kept between
 * requests, but the lookup is a binary search, so the catalogue must be sorted by key in byte
 * order.
 */
#include "config/asset_catalogue.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace qavo {
namespace {

// Returns -1 for a non-hex character, so callers test for >= 0 before using the value.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string lossy_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    size_t len = 0;
    uint32_t min = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      min = 0x10000;
    }
    // A length of 0 means the byte cannot start a sequence. The bounds test comes before the
    // continuation loop, which would otherwise read past the end of a cut-off sequence.
    bool ok = len > 0 && i + len <= n;
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four.
    uint32_t cp = ok ? (c & (0x7F >> len)) : 0;
    for (size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past U+10FFFF. C0 AF decodes to 0x2F, below
    // the two-byte minimum of 0x80, so it becomes U+FFFD and not "/".
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // skip the lead byte and any continuation bytes that belonged to it
      ++i;
      // At most len - 1 continuation bytes go with the lead. E2 82 41 gives one U+FFFD and then
      // "A"; a stray continuation byte has len 0, so each one gets its own U+FFFD.
      while (i < n && (s[i] & 0xC0) == 0x80 && len > 1) {
        ++i;
        --len;
      }
    }
  }
  return out;
}

bool starts_with(std::string_view body, std::string_view magic, size_t at = 0) {
  return body.size() >= at + magic.size() && body.substr(at, magic.size()) == magic;
}

// File signatures of common binary formats; text formats are left to the
// extension table.
std::optional<std::string> sniff(std::string_view b) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the literal's full length, so signatures with zero bytes are compared
  // whole and do not stop at the first one.
  if (starts_with(b, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with(b, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts_with(b, "GIF87a"sv) || starts_with(b, "GIF89a"sv)) return "image/gif";
  if (starts_with(b, "RIFF"sv) && starts_with(b, "WEBP"sv, 8)) return "image/webp";
  if (starts_with(b, "RIFF"sv) && starts_with(b, "WAVE"sv, 8)) return "audio/x-wav";
  if (starts_with(b, "RIFF"sv) && starts_with(b, "AVI "sv, 8)) return "video/x-msvideo";
  if (starts_with(b, "BM"sv) && b.size() > 14) return "image/bmp";
  if (starts_with(b, "\x00\x00\x01\x00"sv)) return "image/x-icon";
  // The specific ftyp brands must be tested before the bare "ftyp" below, which would report them
  // as video/mp4.
  if (starts_with(b, "ftypavif"sv, 4)) return "image/avif";
  if (starts_with(b, "ftypheic"sv, 4) || starts_with(b, "ftypheix"sv, 4)) return "image/heif";
  if (starts_with(b, "ftyp"sv, 4)) return "video/mp4";
  if (starts_with(b, "\x1A\x45\xDF\xA3"sv)) return "video/webm";
  if (starts_with(b, "OggS"sv)) return "audio/ogg";
  if (starts_with(b, "ID3"sv)) return "audio/mpeg";
  if (starts_with(b, "fLaC"sv)) return "audio/x-flac";
  if (starts_with(b, "%PDF"sv)) return "application/pdf";
  if (starts_with(b, "PK\x03\x04"sv)) return "application/zip";
  if (starts_with(b, "\x1F\x8B"sv)) return "application/gzip";
  if (starts_with(b, "7z\xBC\xAF\x27\x1C"sv)) return "application/x-7z-compressed";
  // Split in two because "\x00asm" would read the "a" as another hex digit of the escape.
  if (starts_with(b, "\x00" "asm"sv)) return "application/wasm";
  if (starts_with(b, "wOFF"sv)) return "font/woff";
  if (starts_with(b, "wOF2"sv)) return "font/woff2";
  if (starts_with(b, "\x00\x01\x00\x00\x00"sv)) return "font/ttf";
  if (starts_with(b, "OTTO"sv)) return "font/otf";
  return std::nullopt;
}

// "scheme://…": a whole address rather than a path.
bool has_scheme(std::string_view request) {
  const size_t colon = request.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char c = request[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!(alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))) return false;
  }
  return true;
}

const CatalogueEntry* find_entry(std::span<const CatalogueEntry> catalogue, std::string_view key) {
  // Finds the first key not less than the wanted one, so the equality test below is what decides a
  // hit. In an unsorted catalogue, entries that exist could be missed.
  auto it = std::lower_bound(catalogue.begin(), catalogue.end(), key,
                             [](const CatalogueEntry& e, std::string_view k) { return e.key < k; });
  if (it == catalogue.end() || it->key != key) return nullptr;
  return &*it;
}

}  // namespace

// Decompresses in 64 KiB steps, appending what each pass produced. Truncated input ends the loop
// with a result other than success and gives nullopt.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  size_t availableIn = size;
  const uint8_t* nextIn = data;
  std::array<uint8_t, 64 * 1024> buffer{};
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t availableOut = buffer.size();
    uint8_t* nextOut = buffer.data();
    result = BrotliDecoderDecompressStream(state, &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - availableOut);
  }
  // Bytes left over after the end of the stream also count as a broken entry.
  const bool ok = result == BROTLI_DECODER_RESULT_SUCCESS && availableIn == 0;
  BrotliDecoderDestroyInstance(state);
  if (!ok) return std::nullopt;
  return out;
}

std::string request_path(std::string_view request) {
  // Cut before percent-decoding, so an encoded "%3F" or "%23" stays part of the file name.
  if (const size_t cut = request.find_first_of("?#"); cut != std::string_view::npos) request = request.substr(0, cut);
  // A whole address: drop the page origin; another origin leaves no path.
  if (has_scheme(request)) {
    const bool ours = request.substr(0, kPageOrigin.size()) == kPageOrigin &&
                      (request.size() == kPageOrigin.size() || request[kPageOrigin.size()] == '/');
    request = ours ? request.substr(kPageOrigin.size()) : std::string_view{};
  }
  if (!request.empty() && request.back() == '/') request.remove_suffix(1);
  std::string decoded;
  decoded.reserve(request.size());
  for (size_t i = 0; i < request.size(); ++i) {
    // Decodes once: "a%20b.js" becomes "a b.js", "%2541" becomes "%41", and a "%" without two hex
    // digits after it is kept as it is.
    if (request[i] == '%' && i + 2 < request.size() && hex_digit(request[i + 1]) >= 0 &&
        hex_digit(request[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(hex_digit(request[i + 1]) * 16 + hex_digit(request[i + 2])));
      i += 2;
    } else {
      decoded.push_back(request[i]);
    }
  }
  std::string path = lossy_utf8(decoded);
  // "//" and "/%2F" name the root as well.
  path.erase(0, path.find_first_not_of('/') == std::string::npos ? path.size() : path.find_first_not_of('/'));
  if (path.empty()) return "index.html";
  return path;
}

// Joins the non-empty segments with a leading "/", splitting at both slash kinds: "assets//x.js"
// and "assets\x.js" both give "/assets/x.js". Segments "." and ".." are not resolved; they are
// compared as plain text.
std::string catalogue_key(std::string_view path) {
  std::string key;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) {
      key += '/';
      key.append(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return key.empty() ? std::string("/") : key;
}

std::string content_type_for(std::string_view path, std::string_view body) {
  // An .svg path skips the signature check and takes its type from the table.
  const bool svg = path.size() >= 4 && path.substr(path.size() - 4) == ".svg";
  if (!svg) {
    if (auto sniffed = sniff(body)) return *sniffed;
  }
  const size_t dot = path.rfind('.');
  // Without a dot the whole path is looked up as the extension. The comparison is case-sensitive,
  // and an unknown extension ends in text/html, which suits a path such as "about" answered by
  // "/about.html".
  const std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {"html", "text/html"},      {"js", "text/javascript"},
      {"mjs", "text/javascript"}, {"css", "text/css"},
      {"less", "text/css"},       {"sass", "text/css"},
      {"styl", "text/css"},       {"csv", "text/csv"},
      {"ico", "image/vnd.microsoft.icon"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},       {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"}, {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  };
  for (const auto& t : kTypes)
    if (t.ext == ext) return std::string(t.type);
  return "text/html";
}

ServedAsset serve_asset_from(std::span<const CatalogueEntry> catalogue, std::string_view requestPathText) {
  const std::string path = request_path(requestPathText);
  const std::string key = catalogue_key(path);
  // For "about" the order is "/about", "/about.html", "/about/index.html", "/index.html". The root
  // page comes last, so it also answers paths the catalogue does not know.
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    const CatalogueEntry* entry = find_entry(catalogue, candidate);
    if (!entry) continue;
    auto body = brotli_decompress(entry->data, entry->size);
    if (!body) continue;  // a broken entry counts as a miss
    ServedAsset asset;
    asset.contentType = content_type_for(path, *body);
    asset.body = std::move(*body);
    return asset;
  }
  return ServedAsset{"", "text/html", false};
}

ServedAsset serve_embedded_asset(std::string_view requestPath) {
  return serve_asset_from(embedded_catalogue(), requestPath);
}

}  // namespace qavo

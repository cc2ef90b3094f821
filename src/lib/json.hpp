#pragma once
// Two JSON flavours: `Json` keeps object members sorted by name in byte order
// (payloads passed through), `OrderedJson` keeps insertion order (the host's
// own result records, written in declared member order).

#include <nlohmann/json.hpp>
#include <string>

namespace qavo {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Already-serialised JSON that a body hands through unchanged.
struct RawJson {
  std::string text;
};

// Compact text; invalid UTF-8 (file names) becomes U+FFFD instead of throwing.
inline std::string dump_compact(const Json& j) {
  return j.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}
inline std::string dump_compact(const OrderedJson& j) {
  return j.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace qavo

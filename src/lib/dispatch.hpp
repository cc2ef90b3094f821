#pragma once
// The one entry from the pages into the host: a fixed table of 40 commands.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/app_handle.hpp"

namespace qavo {

// One reply per recognised call. `json` is the success value as JSON text, or
// the error text written as a JSON string.
struct Reply {
  bool ok = false;
  std::string json;
};

// Called exactly once. Asynchronous commands call it from a worker thread;
// the desktop layer posts it to the main thread before touching a webview.
using ReplyFn = std::function<void(Reply)>;

// A top-level argument the page handed over as a byte buffer instead of JSON.
// Its memory is kept for the next upload once the call is done with it.
struct BinaryArg {
  BinaryArg(std::string key, std::vector<uint8_t> bytes) : key(std::move(key)), bytes(std::move(bytes)) {}
  BinaryArg(const BinaryArg&) = default;
  BinaryArg(BinaryArg&&) noexcept = default;
  BinaryArg& operator=(const BinaryArg&) = default;
  BinaryArg& operator=(BinaryArg&&) noexcept = default;
  ~BinaryArg();

  std::string key;
  std::vector<uint8_t> bytes;
};

struct Invocation {
  std::string name;
  std::string argsJson;          // JSON text of the argument object
  bool rawBytesPayload = false;  // the channel delivered bytes instead of JSON
  std::vector<BinaryArg> binaryArgs;  // members carried beside argsJson
  CallingWindow window;
  AppHandle app;
  ReplyFn reply;
};

// A save whose byte arguments reach this size runs on the worker pool like an
// asynchronous command.
inline constexpr size_t kLargeBodyBytes = size_t{4} << 20;

// True when the name is in the table (the outcome travels through `reply`);
// false otherwise, and the caller replies not_found_error(name).
bool dispatch_command(Invocation invocation);

std::string not_found_error(const std::string& name);

}  // namespace qavo

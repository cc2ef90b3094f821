// Taking the `bytes` argument out of a save_binary_asset call with 10 MB of
// picture bytes (about 36 MB of JSON text): the dispatcher's span scanner
// against a full nlohmann DOM parse of the same text, in one run.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "lib/command_args.hpp"
#include "lib/json.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Four characters a byte is the most an element can take, three digits and a comma, and the extra
// 200 cover the fixed text at both ends, so appending never reallocates. The bytes 7 and 255 come
// out as "bytes":[7,255], and an empty vector gives "bytes":[].
std::string make_call_text(const std::vector<uint8_t>& bytes) {
  std::string text = R"({"defaultFilename":"picture.png","subdir":"generated","contentType":"image/png","bytes":[)";
  text.reserve(bytes.size() * 4 + 200);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) text += ',';
    text += std::to_string(bytes[i]);
  }
  text += R"(],"workspaceDir":null})";
  return text;
}

template <class F>
double best_ms(int runs, F&& f) {
  // Starts above any real time so the first run replaces it; with no runs this value itself is
  // returned.
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    // Locals of f are destroyed before the clock is read again, so freeing the parsed result
    // counts towards the time.
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  constexpr size_t kBytes = 10 * 1000 * 1000;
  std::vector<uint8_t> picture(kBytes);
  // The fixed seed gives the same picture, and so the same text, on each run.
  std::mt19937 rng(42);
  for (auto& b : picture) b = static_cast<uint8_t>(rng());
  const std::string text = make_call_text(picture);
  std::printf("call text: %.1f MB, %zu bytes of picture\n", text.size() / 1e6, picture.size());

  size_t checked = 0;
  const double scan = best_ms(5, [&] {
    qavo::CommandArgs args("save_binary_asset", text, false);
    auto bytes = args.byte_array("bytes");
    // Both loops compare with the picture inside the timed part, so each side carries that cost.
    if (!bytes || bytes.value() != picture) {
      std::fprintf(stderr, "scanner result wrong\n");
      std::exit(1);
    }
    checked += bytes.value().size();
  });

  const double dom = best_ms(3, [&] {
    auto value = qavo::Json::parse(text);
    auto bytes = value.at("bytes").get<std::vector<uint8_t>>();
    if (bytes != picture) {
      std::fprintf(stderr, "DOM result wrong\n");
      std::exit(1);
    }
    checked += bytes.size();
  });

  std::printf("span scanner (dispatcher):  %8.1f ms (best of 5)\n", scan);
  std::printf("nlohmann DOM parse + get:   %8.1f ms (best of 3)\n", dom);
  std::printf("speed-up: %.1fx (target: at least 5x)\n", dom / scan);
  // The exit code carries the verdict: 400 ms against 50 ms is a ratio of 8 and gives 0, while 200
  // against 50 gives 1.
  return dom / scan >= 5.0 ? 0 : 1;
}

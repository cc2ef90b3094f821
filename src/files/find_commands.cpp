// Finding files by name, and the plain existence test.

#include <dirent.h>
#include <glib.h>
#include <sys/stat.h>

#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "files/commands.hpp"
#include "files/fs_util.hpp"
#include "files/unicode_lower.hpp"

namespace qavo::files {

namespace {

constexpr uint32_t kDefaultDepth = 8;
constexpr uint32_t kMaxDepth = 12;

// One folder's names, read whole so the listing is closed before descending.
std::vector<std::string> list_names(const std::string& folder, bool* ok) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  *ok = dir != nullptr;
  if (dir == nullptr) return names;
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

struct Frame {
  std::string folder;
  std::vector<std::string> names;
  size_t next = 0;
  uint32_t depth = 0;
  std::pair<dev_t, ino_t> id;
};

}  // namespace

Result<OrderedJson> find_files_by_names(const std::string& rootDir, const std::vector<std::string>& fileNames,
                                        std::optional<uint32_t> maxDepth) {
  const std::string root = detail::trim_unicode_space(rootDir);
  auto rootStat = detail::stat_path(root);
  if (root.empty() || !rootStat || !S_ISDIR(rootStat->st_mode)) return fail("搜索目录不存在或不是文件夹。");

  std::unordered_set<std::string> wanted;
  for (const auto& name : fileNames) {
    if (detail::has_nul(name)) continue;  // no file name holds one
    std::string key = unicode_lowercase(detail::trim_unicode_space(name));
    if (!key.empty()) wanted.insert(std::move(key));
  }
  OrderedJson result = OrderedJson::object();
  if (wanted.empty()) return result;
  const uint32_t limit = maxDepth ? std::min(*maxDepth, kMaxDepth) : kDefaultDepth;

  std::unordered_set<std::string> found;
  // Folders reached again through links: a folder whose search has finished
  // with at least the remaining depth holds nothing new. One still in progress
  // (an ancestor) is searched again, so the first file met stays the same.
  std::map<std::pair<dev_t, ino_t>, uint32_t> searched;
  auto finished = [&](const std::pair<dev_t, ino_t>& id, uint32_t depth) {
    auto& best = searched[id];
    if (best < depth) best = depth;
  };
  std::vector<Frame> stack;
  auto enter = [&](const std::string& folder, const struct stat& st, uint32_t depth) {
    if (depth == 0 || found.size() == wanted.size()) return;
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    if (auto it = searched.find(id); it != searched.end() && it->second >= depth) return;
    bool ok = false;
    auto names = list_names(folder, &ok);
    if (ok) {
      stack.push_back(Frame{folder, std::move(names), 0, depth, id});
    } else {
      finished(id, depth);
    }
  };
  enter(root, *rootStat, limit);

  while (!stack.empty() && found.size() < wanted.size()) {
    Frame& frame = stack.back();
    if (frame.next == frame.names.size()) {
      finished(frame.id, frame.depth);
      stack.pop_back();
      continue;
    }
    const std::string name = frame.names[frame.next++];
    const std::string path = detail::join_path(frame.folder, name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;  // broken link, unreadable entry
    if (S_ISDIR(st.st_mode)) {
      enter(path, st, frame.depth - 1);  // may reallocate: `frame` is not used after this
      continue;
    }
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) continue;
    std::string key = unicode_lowercase(name);
    if (wanted.count(key) != 0 && found.insert(key).second) result[key] = path;
  }
  return result;
}

Result<bool> file_exists(const std::string& path) {
  if (detail::trim_unicode_space(path).empty()) return false;
  auto st = detail::stat_path(path);
  return st.has_value() && !S_ISDIR(st->st_mode);
}

}  // namespace qavo::files

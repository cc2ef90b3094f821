#pragma once
// The key store's files: private folders and files written whole, what stands
// in a key file's way moved aside, and the list of references whose keys went
// into the keyring. Internal to src/providers.

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

namespace qavo::providers::key_files {

std::error_code errno_code(int e = errno);
bool ensure_sodium();
// What a seller reads about a failed file operation, the system's text after it.
std::string os_cause(const std::error_code& ec);
// Creates dir (and parents) with mode 0700; an existing one loses the bits
// beyond 0700 (folders made by versions that left them 0755).
std::error_code make_private_dir(const std::filesystem::path& dir);
std::error_code read_whole_file(const std::string& path, std::string& out);
std::string random_hex(size_t bytes);
// Writes a new 0600 file next to `target` and moves it into place (or links
// it, when `exclusive`, so an existing target wins). Returns EEXIST when an
// exclusive target already existed.
std::error_code write_private_file(const std::filesystem::path& target, const std::string& content, bool exclusive);
// Renames what stands at `path` to "<path>.<hex>.moved-aside".
std::error_code move_aside(const std::filesystem::path& path);
// Makes room for a key file at `path`: a regular file is removed (ours), the
// rest (a folder, a link: the application did not write it) moved aside,
// never deleted.
std::error_code clear_key_path(const std::filesystem::path& path);

// The references whose keys this store put into the keyring, listed in the
// key folder `dir` one a line (a reference holds no control character), never
// a key. While the keyring cannot be reached, such a key is not absent but
// unreadable.
inline constexpr const char* kKeyringListFile = "keyring-references.list";
bool keyring_list_holds(const std::filesystem::path& dir, const std::string& keyRef);
// Notes whether the keyring holds an entry for keyRef. Best effort: the list
// only sharpens what an unreachable keyring answers, and a key saved in the
// keyring is not refused for it.
void note_in_keyring_list(const std::filesystem::path& dir, const std::string& keyRef, bool present);

}  // namespace qavo::providers::key_files

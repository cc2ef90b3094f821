#pragma once
// Names of the short-lived files the host makes while it works: the
// diagnostics' write probe, a download before it is complete, a workspace
// copy before it is in place. A file of such a name that outlived its work is
// the host's own leftover; the retention clean-up deletes nothing else from
// the workspace folders, which may hold the seller's files too.

#include <string_view>

namespace qavo::files {

// The diagnostics' probe, one in each folder it tests.
inline constexpr const char* kWriteProbeFile = ".qavo-write-test.tmp";

// ".download-" + 8 lowercase hex digits + ".part" (AssetStream).
bool is_download_part_name(std::string_view name);
// "." + a file's name + "." + 10 of [a-z0-9] + ".qavo-tmp" (the migration).
bool is_copy_temp_name(std::string_view name);
// Any of the three forms.
bool is_scratch_file_name(std::string_view name);

}  // namespace qavo::files

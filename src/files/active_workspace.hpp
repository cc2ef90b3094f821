#pragma once
// The workspace folder the seller's saved preferences name. The local-file
// scope admits it, so it must follow every load and save of the preferences.
// Set on the main thread; read from any thread.

#include <optional>
#include <string>

namespace qavo::files {

// The custom folder as the preference holds it, or nullopt for the default
// workspace (which lies inside the application-data folder).
void set_active_workspace(std::optional<std::string> folder);

// The trimmed custom folder, or "" for the default workspace.
std::string active_workspace();

}  // namespace qavo::files

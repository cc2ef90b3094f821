#pragma once
// What the command table says about a name, without calling anything.

#include <optional>
#include <string_view>
#include <vector>

namespace qavo {

enum class CommandMode { Sync, Async };

// The mode of a command in the table, nullopt for a name not in it.
std::optional<CommandMode> command_mode(std::string_view name);
// The 40 names in table order.
std::vector<std::string_view> command_names();

// For fuzzing only: while on, every command takes and checks its arguments,
// then answers null without running its body.
void set_arguments_only(bool on);

}  // namespace qavo

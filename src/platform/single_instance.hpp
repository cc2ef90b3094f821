#pragma once
// One running instance per application-data folder. The first start holds the
// folder's lock file for its whole life and answers "Activate" on the session
// bus under a name derived from the folder; a later start raises the first
// one's main window through that name and ends, or, with no bus to reach it,
// tells the seller the application is already running. Called first thing,
// before anything opens the database.

#include <optional>
#include <string>

namespace qavo::platform {

// nullopt: this process is the instance and goes on starting. Otherwise the
// exit status of a start that handed over (0) or was turned away (1).
std::optional<int> claim_single_instance();

// Before the database is set up again: when the data folder is no longer
// the one whose lock this process holds (moved away and made anew), its new
// lock is taken. A text when another process holds it.
std::optional<std::string> renew_instance_lock();

// The session-bus name of the instance for `appDataDir` (a valid bus name,
// the same for every spelling of the folder that resolves alike).
std::string instance_bus_name(const std::string& appDataDir);

}  // namespace qavo::platform

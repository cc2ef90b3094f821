#pragma once
// Native file dialogs, as the dialog commands need them. Implemented over GTK
// in src/platform (main thread only), scripted in tests. Every call blocks
// until the user has closed the dialog; nullopt means cancelled (or a dialog
// that could not be shown).

#include <optional>
#include <string>

namespace qavo {

struct SaveDialogRequest {
  std::string proposedName;
  std::string filterName;  // label of the one file type
  std::string pattern;     // "*." + extension
  std::string startFolder; // where the dialog opens; empty leaves it to the system
};

class DialogOps {
 public:
  virtual ~DialogOps() = default;
  // An empty title leaves the system's own.
  virtual std::optional<std::string> choose_folder(const std::string& title) = 0;
  virtual std::optional<std::string> choose_file() = 0;
  // The dialog asks before replacing the file the user picked.
  virtual std::optional<std::string> choose_save_path(const SaveDialogRequest& request) = 0;
  // Asked when the host added the extension and that file exists; true replaces.
  virtual bool confirm_replace(const std::string& path) = 0;
};

}  // namespace qavo

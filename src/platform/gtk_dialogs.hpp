#pragma once
// GTK's native file choosers behind the dialog commands. Main thread only;
// each call runs the dialog modally and returns when it has closed.

#include "files/dialogs.hpp"

namespace qavo::platform {

class GtkDialogs final : public DialogOps {
 public:
  std::optional<std::string> choose_folder(const std::string& title) override;
  std::optional<std::string> choose_file() override;
  std::optional<std::string> choose_save_path(const SaveDialogRequest& request) override;
  bool confirm_replace(const std::string& path) override;
};

}  // namespace qavo::platform

#pragma once
// GTK's native file choosers behind the dialog commands. Main thread only;
// each call returns when its dialog has closed. The dialogs belong to no
// window and hold no grab: the windows keep receiving their events (a close
// request is carried out, not dropped) while page calls wait in their queue.

#include <vector>

#include "files/dialogs.hpp"

namespace qavo::platform {

class GtkDialogs final : public DialogOps {
 public:
  std::optional<std::string> choose_folder(const std::string& title) override;
  std::optional<std::string> choose_file() override;
  std::optional<std::string> choose_save_path(const SaveDialogRequest& request) override;
  bool confirm_replace(const std::string& path) override;

  // The application's last window has gone: the open dialog is put away as
  // if cancelled and no further dialog is shown, so the process can end.
  void dismiss_all();

  struct Open;

 private:
  std::optional<std::string> run_chooser(void* native);
  std::vector<Open*> open_;
  bool dismissed_ = false;
};

}  // namespace qavo::platform

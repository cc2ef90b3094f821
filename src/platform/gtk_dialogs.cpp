/*
 * Shows native choosers and a replace question, and makes each look like a blocking call. The
 * choosers are set up by their own methods and then share one path that shows, waits, reads the
 * path and releases; the question uses the same waiting step. Waiting runs a nested main loop, so
 * other events, dismissal among them, are handled meanwhile. Dialogs being waited for are listed
 * in a shared stack, through which dismissal ends them, and a lasting flag stops later ones from
 * being shown.
 */
#include "platform/gtk_dialogs.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <functional>

namespace qavo::platform {

// One dialog being shown: its own loop, its answer, and how to put it away.
struct GtkDialogs::Open {
  GMainLoop* loop = nullptr;
  // Cancel stands until an answer is written, by the response handler or by dismissal.
  gint response = GTK_RESPONSE_CANCEL;
  // Puts the dialog out of sight without destroying it; the waiting caller still uses it and
  // destroys it afterwards.
  std::function<void()> hide;
};

namespace {

// Chosen paths become UTF-8 text; invalid sequences turn into U+FFFD.
std::string path_text(const char* path) {
  gchar* valid = g_utf8_make_valid(path, -1);
  std::string text = valid;
  g_free(valid);
  return text;
}

// Serves both native choosers and the message dialog, whose "response" signals pass the same
// arguments. It stores the answer before ending the loop, as the waiting function reads it right
// after.
void on_response(GObject*, gint response, gpointer data) {
  auto* open = static_cast<GtkDialogs::Open*>(data);
  open->response = response;
  if (g_main_loop_is_running(open->loop)) g_main_loop_quit(open->loop);
}

}  // namespace

// Shows a dialog through `show`, then waits in a loop of its own for the
// answer (or for dismiss_all).
static gint run_until_answered(std::vector<GtkDialogs::Open*>& stack, GObject* dialog,
                               const std::function<void()>& show, std::function<void()> hide) {
  // Lives in this stack frame while the signal handler and the open list both point at it, so both
  // must let go of it before the return.
  GtkDialogs::Open open;
  open.loop = g_main_loop_new(nullptr, FALSE);
  open.hide = std::move(hide);
  const gulong handler = g_signal_connect(dialog, "response", G_CALLBACK(on_response), &open);
  // Listed before the loop starts, so that a dismissal arriving while it runs can find this
  // dialog.
  stack.push_back(&open);
  show();
  g_main_loop_run(open.loop);
  stack.erase(std::find(stack.begin(), stack.end(), &open));
  g_signal_handler_disconnect(dialog, handler);
  g_main_loop_unref(open.loop);
  return open.response;
}

// Takes over the caller's reference to the chooser and releases it on each path, also when
// dismissal keeps it from being shown. The result stays empty on a cancel or when GTK has no local
// path for the choice.
std::optional<std::string> GtkDialogs::run_chooser(void* raw) {
  auto* native = static_cast<GtkFileChooserNative*>(raw);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), FALSE);
  std::optional<std::string> result;
  if (!dismissed_) {
    const gint response = run_until_answered(
        open_, G_OBJECT(native), [native] { gtk_native_dialog_show(GTK_NATIVE_DIALOG(native)); },
        [native] { gtk_native_dialog_hide(GTK_NATIVE_DIALOG(native)); });
    if (response == GTK_RESPONSE_ACCEPT) {
      if (gchar* path = gtk_file_chooser_get_filename(chooser)) {
        result = path_text(path);
        g_free(path);
      }
    }
  }
  // Destroying a native dialog does not drop the reference its constructor gave, so the unref must
  // follow.
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native));
  g_object_unref(native);
  return result;
}

std::optional<std::string> GtkDialogs::choose_folder(const std::string& title) {
  // A null title leaves the wording to GTK.
  auto* native = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), nullptr,
                                             GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  if (native == nullptr) return std::nullopt;
  return run_chooser(native);
}

std::optional<std::string> GtkDialogs::choose_file() {
  auto* native = gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  if (native == nullptr) return std::nullopt;
  return run_chooser(native);
}

std::optional<std::string> GtkDialogs::choose_save_path(const SaveDialogRequest& request) {
  auto* native = gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  if (native == nullptr) return std::nullopt;
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  // GTK itself asks before an existing file is accepted, within the chooser's own run.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!request.startFolder.empty()) gtk_file_chooser_set_current_folder(chooser, request.startFolder.c_str());
  gtk_file_chooser_set_current_name(chooser, request.proposedName.c_str());
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, request.filterName.c_str());
  gtk_file_filter_add_pattern(filter, request.pattern.c_str());
  gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  return run_chooser(native);
}

bool GtkDialogs::confirm_replace(const std::string& path) {
  // After dismissal the answer is no, so nothing is replaced without a question having been shown.
  if (dismissed_) return false;
  gchar* name = g_path_get_basename(path.c_str());
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                             "“%s”已存在，要替换它吗？", name);
  g_free(name);
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "取消", GTK_RESPONSE_CANCEL, "替换", GTK_RESPONSE_ACCEPT, nullptr);
  // Pressing Enter straight away cancels; replacing takes a deliberate choice.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  // Closing it by its title bar or Escape answers GTK_RESPONSE_DELETE_EVENT
  // (a cancel). A dialog destroys itself on that close unless the delete
  // event is stopped; it stays ours to destroy once the answer is read.
  g_signal_connect(dialog, "delete-event", G_CALLBACK(gtk_true), nullptr);
  const gint response = run_until_answered(
      open_, G_OBJECT(dialog), [dialog] { gtk_window_present(GTK_WINDOW(dialog)); },
      [dialog] { gtk_widget_hide(dialog); });
  gtk_widget_destroy(dialog);
  return response == GTK_RESPONSE_ACCEPT;
}

// Sets the flag first, then ends the waits. Quitting only marks a loop to stop: the waiting
// functions resume and unlist themselves after this has returned, so the list does not change
// under the iteration. With one dialog opened inside another's loop, both are marked here and the
// inner wait returns first.
void GtkDialogs::dismiss_all() {
  dismissed_ = true;
  for (Open* open : open_) {
    open->response = GTK_RESPONSE_CANCEL;
    open->hide();
    if (g_main_loop_is_running(open->loop)) g_main_loop_quit(open->loop);
  }
}

}  // namespace qavo::platform

#include "platform/gtk_dialogs.hpp"

#include <gtk/gtk.h>

namespace qavo::platform {

namespace {

// Chosen paths become UTF-8 text; invalid sequences turn into U+FFFD.
std::string path_text(const char* path) {
  gchar* valid = g_utf8_make_valid(path, -1);
  std::string text = valid;
  g_free(valid);
  return text;
}

std::optional<std::string> run_chooser(GtkFileChooserNative* native) {
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  std::optional<std::string> result;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* path = gtk_file_chooser_get_filename(chooser)) {
      result = path_text(path);
      g_free(path);
    }
  }
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native));
  g_object_unref(native);
  return result;
}

}  // namespace

std::optional<std::string> GtkDialogs::choose_folder(const std::string& title) {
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
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, request.proposedName.c_str());
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, request.filterName.c_str());
  gtk_file_filter_add_pattern(filter, request.pattern.c_str());
  gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  return run_chooser(native);
}

bool GtkDialogs::confirm_replace(const std::string& path) {
  gchar* name = g_path_get_basename(path.c_str());
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                             "“%s”已存在，要替换它吗？", name);
  g_free(name);
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "取消", GTK_RESPONSE_CANCEL, "替换", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return response == GTK_RESPONSE_ACCEPT;
}

}  // namespace qavo::platform

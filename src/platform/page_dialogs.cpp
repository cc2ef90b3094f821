#include "platform/page_dialogs.hpp"

#include <gtk/gtk.h>

#include <string>

#include "config/app_config.hpp"

namespace qavo::platform {

namespace {

// The open dialog of a view, set on the view while the dialog is up.
constexpr const char* kOpenDialogKey = "qavo-page-dialog";

// What the GTK dialog holds until it goes: the engine's dialog (answered once,
// when the GTK dialog is destroyed, whichever way that happens) and the view,
// kept alive until then because the engine's answer reaches back into it.
struct PageDialog {
  WebKitScriptDialog* script = nullptr;
  WebKitWebView* view = nullptr;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* page = static_cast<PageDialog*>(data);
  if (webkit_script_dialog_get_dialog_type(page->script) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(page->script, response == GTK_RESPONSE_OK);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Also reached when the asking window goes first: the page then reads a cancel.
void on_destroy(GtkWidget* dialog, gpointer data) {
  auto* page = static_cast<PageDialog*>(data);
  if (g_object_get_data(G_OBJECT(page->view), kOpenDialogKey) == dialog)
    g_object_set_data(G_OBJECT(page->view), kOpenDialogKey, nullptr);
  webkit_script_dialog_close(page->script);
  webkit_script_dialog_unref(page->script);
  g_object_unref(page->view);
  delete page;
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script, gpointer) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script);
  // Prompts and leave-page questions: nothing of the interface uses them.
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;

  const std::string message = dialog_message_text(webkit_script_dialog_get_message(script));
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT,
                                             type == WEBKIT_SCRIPT_DIALOG_CONFIRM ? GTK_MESSAGE_QUESTION
                                                                                  : GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_NONE, "%s", message.c_str());
  const std::string title(config::kProductTitle);
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) gtk_dialog_add_button(GTK_DIALOG(dialog), "取消", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "确定", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

  // Modal for the asking window alone: a window group of its own keeps the
  // grab from reaching the application's other windows.
  if (parent != nullptr) {
    GtkWindowGroup* group = gtk_window_has_group(parent) ? gtk_window_get_group(parent) : nullptr;
    if (group == nullptr) {
      group = gtk_window_group_new();
      gtk_window_group_add_window(group, parent);
      g_object_unref(group);  // the window keeps it
    }
    gtk_window_group_add_window(group, GTK_WINDOW(dialog));
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);

  auto* page = new PageDialog{webkit_script_dialog_ref(script), WEBKIT_WEB_VIEW(g_object_ref(view))};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), page);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), page);
  g_object_set_data(G_OBJECT(view), kOpenDialogKey, dialog);
  gtk_window_present(GTK_WINDOW(dialog));
  return TRUE;
}

}  // namespace

std::string dialog_message_text(const char* message) {
  if (message == nullptr) return {};
  // The engine hands over UTF-8; anything else is shown with U+FFFD.
  gchar* valid = g_utf8_make_valid(message, -1);
  std::string text = valid;
  if (g_utf8_strlen(valid, -1) > kMaxDialogMessageLength) {
    text.assign(valid, g_utf8_offset_to_pointer(valid, kMaxDialogMessageLength));
    text += "…";
  }
  g_free(valid);
  return text;
}

void dismiss_page_dialog(WebKitWebView* view) {
  if (auto* dialog = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(view), kOpenDialogKey)))
    gtk_widget_destroy(dialog);
}

void connect_page_dialogs(WebKitWebView* view) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
}

}  // namespace qavo::platform

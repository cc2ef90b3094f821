#pragma once
// A page's alert() and confirm() as the host's own dialogs: modal over the
// asking window only, titled with the product's name, buttons "取消"/"确定".
// The dialog is answered asynchronously, so the main loop (and with it every
// other window's command replies) keeps running while it is up.

#include <webkit2/webkit2.h>

#include <string>

namespace qavo::platform {

void connect_page_dialogs(WebKitWebView* view);
// Answers the view's open alert or confirm as its cancel, so a page asked to
// close is not held in it; nothing when none is open.
void dismiss_page_dialog(WebKitWebView* view);

// The text a dialog shows of a page's message: the whole message up to
// kMaxDialogMessageLength characters, else its start and "…". A label of
// megabytes held every window while it was laid out.
inline constexpr long kMaxDialogMessageLength = 2000;
std::string dialog_message_text(const char* message);

}  // namespace qavo::platform

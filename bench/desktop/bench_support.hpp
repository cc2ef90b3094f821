#pragma once
// What both desktop benchmarks share: a bare webview on a custom scheme (the
// baseline), waiting for loads and awaiting page scripts.

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace bench {

// A private data home, so a run never touches the user's data.
void use_temporary_data_home();

// A window with a bare webview showing a blank page of the "bench" scheme,
// with a raw "echo" script-message handler that replies what it receives.
// `withText` shows one line of Chinese text instead of nothing.
WebKitWebView* open_bare_window(bool withText = false);

void wait_until_loaded(WebKitWebView* view);

// Runs `body` as an async function in the page and returns its number result.
double run_async_number(WebKitWebView* view, const std::string& body);

// Resident memory of this process and all its descendants, in KiB.
long resident_kib_with_children(int pid);

}  // namespace bench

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

// Registers the raw "echo" handler (replies what it receives) on a page's
// content manager.
void add_echo_handler(WebKitUserContentManager* content);

void wait_until_loaded(WebKitWebView* view);

// Runs `body` as an async function in the page and returns its number result.
double run_async_number(WebKitWebView* view, const std::string& body);

// Resident memory of this process and all its descendants, in KiB.
long resident_kib_with_children(int pid);

// Processor time used so far by this process and all its descendants (the
// engine's processes), in milliseconds.
long cpu_ms_with_children(int pid);

// Runs the main loop until this process and its engine processes have been
// quiet (at most `busyMs` of processor time in one half second) or
// `limitMs` has passed; returns the milliseconds waited.
long wait_until_quiet(long busyMs = 50, long limitMs = 30000);

}  // namespace bench

#pragma once
// How the engine paints. Without a GPU, Mesa's GL is a software rasteriser,
// and painting web content through it costs the web process tens of MiB of
// GPU-style buffers and is no faster than the engine's own CPU painter. So on
// such machines the engine is told to paint on the CPU (compositing stays on).

#include <webkit2/webkit2.h>

#include <string>

namespace qavo::platform {

// True when `driDir` holds a DRM render node this process may open.
bool has_gpu_render_node(const std::string& driDir);

// True when painting should stay on the GPU: a render node is there and the
// user has not asked Mesa for its software rasteriser.
bool gpu_painting_useful(const std::string& driDir, const char* libglAlwaysSoftware);

// Sets the engine's CPU-painting switch in this process's environment (which
// the engine processes inherit) when the GPU is of no use, leaving any value
// the user set alone, and remembers the choice for `choose_scrolling_mode`.
// Call before GTK starts any thread.
void choose_painting_mode();

// Without a GPU, the engine's scrolling thread makes every frame of a page
// that holds a scrolled list cost about two display frames, idle or not, and
// a wheel scroll stutters; on the page's own thread both keep the display's
// pace. So there, a view's scrolling stays on the page's thread.
void choose_scrolling_mode(WebKitSettings* settings, bool gpuUseful);

// The engine's scrolling-thread switch (a new reference), or null when this
// engine has none.
WebKitFeature* scrolling_thread_switch();

// Whether `choose_painting_mode` found the GPU of use (true before it runs).
bool gpu_useful();

}  // namespace qavo::platform

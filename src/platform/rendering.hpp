#pragma once
// How the engine paints. Without a GPU, Mesa's GL is a software rasteriser,
// and painting web content through it costs the web process tens of MiB of
// GPU-style buffers and is no faster than the engine's own CPU painter. So on
// such machines the engine is told to paint on the CPU (compositing stays on).

#include <string>

namespace qavo::platform {

// True when `driDir` holds a DRM render node this process may open.
bool has_gpu_render_node(const std::string& driDir);

// True when painting should stay on the GPU: a render node is there and the
// user has not asked Mesa for its software rasteriser.
bool gpu_painting_useful(const std::string& driDir, const char* libglAlwaysSoftware);

// Sets the engine's CPU-painting switch in this process's environment (which
// the engine processes inherit) when the GPU is of no use, leaving any value
// the user set alone. Call before GTK starts any thread.
void choose_painting_mode();

}  // namespace qavo::platform

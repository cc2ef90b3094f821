#include "platform/desktop.hpp"

#include <gtk/gtk.h>

#include "platform/host.hpp"
#include "platform/rendering.hpp"

namespace qavo::platform {

Result<int> run_desktop(AppContext context) {
  // The program name is the window class, matched by the desktop entry.
  g_set_prgname("qavo-ecommerce-toolbox");
  choose_painting_mode();  // before GTK starts threads: it edits the environment
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  g_set_application_name(context.productName.c_str());
  auto host = start_host(std::move(context));
  if (!host) return fail(host.error());
  gtk_main();
  return 0;
}

}  // namespace qavo::platform

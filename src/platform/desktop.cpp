#include "platform/desktop.hpp"

#include <gtk/gtk.h>

#include "platform/host.hpp"

namespace qavo::platform {

Result<int> run_desktop(AppContext context) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  auto host = start_host(std::move(context));
  if (!host) return fail(host.error());
  gtk_main();
  return 0;
}

}  // namespace qavo::platform

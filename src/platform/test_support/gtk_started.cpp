/*
 * Keeps the first gtk_init_check() answer in a static for later callers.
 */
#include "platform/test_support/gtk_started.h"

#include <gtk/gtk.h>

namespace orvik::testing {

bool gtkStarted() {
  static const bool started = gtk_init_check();
  return started;
}

}  // namespace orvik::testing

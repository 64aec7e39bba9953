// The pinned tunnel moved to its own folder and library (web/tunnel/); this
// name stays for the views' hosts that still include it by the old path.
#pragma once

#include "web/tunnel/pinned_tunnel.h"

// The last stage of a tunnel connection: the bytes of both sides passed on
// as they come, until either side ends, fails, or `cancellable` is
// cancelled. The far side's first bytes are told (`farSpoke`), so that the
// tunnel can end a relay whose server never says a word.
//
//   relayBoth(webKitSide, serverSide, cancellable, [] { spoke(); }, [] { closeBoth(); });
//
// THREAD-SAFETY: the tunnel's thread; the callbacks are called there,
// `ended` once per direction.
#pragma once

#include <functional>

typedef struct _GCancellable GCancellable;
typedef struct _GIOStream GIOStream;

namespace orvik {

void relayBoth(GIOStream* near, GIOStream* far, GCancellable* cancellable, std::function<void()> farSpoke,
               std::function<void()> ended);

}  // namespace orvik

// The last stage of a tunnel connection: the bytes of both sides passed on
// as they come, until either side ends, fails, or `cancellable` is
// cancelled. Every piece the far side sends is told by its size
// (`farSent`), so that the tunnel can end a relay whose server never says a
// word, or says one now and then to hold its place.
//
// A direction's buffer starts small and grows only while the stream fills
// half of it or more at each read: a relay that carries a few requests and answers, as most
// do, holds some kilobytes, and a download reaches the larger buffer that
// moves it in a few turns per megabyte.
//
//   relayBoth(webKitSide, serverSide, cancellable, [](std::size_t n) { got(n); }, [] { closeBoth(); });
//
// THREAD-SAFETY: the tunnel's thread; the callbacks are called there,
// `ended` once per direction.
#pragma once

#include <cstddef>
#include <functional>

typedef struct _GCancellable GCancellable;
typedef struct _GIOStream GIOStream;

namespace orvik {

inline constexpr std::size_t kRelayFirstBufferBytes = 16 * 1024;
inline constexpr std::size_t kRelayLargestBufferBytes = 256 * 1024;

void relayBoth(GIOStream* near, GIOStream* far, GCancellable* cancellable,
               std::function<void(std::size_t bytes)> farSent, std::function<void()> ended);

}  // namespace orvik

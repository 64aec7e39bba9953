// The video codec library tg_owt decodes H.264 with is opened with the first
// stream that needs it, not at start (video_codec_library.cpp stands in for
// the functions tg_owt calls; see cmake/OrvikPackages.cmake).
#pragma once

namespace orvik {

// Whether the codec library is loaded in this process.
bool isVideoCodecLibraryLoaded();

}  // namespace orvik

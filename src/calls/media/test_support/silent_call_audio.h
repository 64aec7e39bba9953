// The far side of a call for tests of call audio: it plays silence and takes
// whatever is recorded, so that a call's audio device can start and run.
#pragma once

#include <cstdint>
#include <cstring>

#include "calls/media/call_audio_device.h"

namespace orvik::testing {

class SilentCallAudio final : public CallAudioDeviceDelegate {
 public:
  platform::AudioStatus getPlayoutData(platform::AudioRenderFlags&, std::uint64_t, std::uint32_t,
                                       platform::AudioBufferList* buffers) override {
    for (std::uint32_t i = 0; buffers && i < buffers->count; ++i) {
      std::memset(buffers->buffers[i].data, 0, buffers->buffers[i].byteSize);
    }
    return platform::kAudioOk;
  }
  platform::AudioStatus deliverRecordedData(platform::AudioRenderFlags&, std::uint64_t, std::uint32_t,
                                            const platform::AudioBufferList*) override {
    return platform::kAudioOk;
  }
  void notifyAudioOutputInterrupted() override {}
  void notifyAudioOutputParametersChange() override {}
};

}  // namespace orvik::testing

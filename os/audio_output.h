// Whether this machine can play sound at all.
#pragma once

namespace os {

// Whether sound can be played at all: a sound server of the session (PulseAudio, PipeWire) or
// a sound card with a playback device. Without either, every attempt to open an output fails.
bool audio_output_available();

}  // namespace os

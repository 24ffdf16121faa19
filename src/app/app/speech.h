// The spoken reply of a voice-mode run: the run's speech seam over the text-to-speech client.
#pragma once

#include <memory>

#include "backend/session.h"
#include "voice/speech.h"

namespace app {

// One client per call, so its cache lives as long as the run that asked for it.
std::shared_ptr<voice::Speech> make_speech(std::shared_ptr<backend::Backend> backend);

}  // namespace app

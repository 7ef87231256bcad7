// The engine's implementation, in the module and in the programs that link the engine.
#pragma once

#include "torrent/api/engine.h"

namespace torrent {

const Engine& linked_engine();

}  // namespace torrent

// The module's entry point (kEngineEntry).
extern "C" const torrent::Engine* kelvor_torrent_engine(const char* release, int interface);

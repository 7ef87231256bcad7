// torrent::engine() for programs that link the engine (tests, benches).
#include "torrent/api/engine_impl.h"

namespace torrent {

const Engine& engine() { return linked_engine(); }

void keep_engine_file() {}

}  // namespace torrent

// What the launcher's shell calls in the browser layer's backend, recorded instead of done:
// no message loop to quit, no system browser to open, no renderer to register in.
#pragma once

#include <string>
#include <vector>

struct LayerCalls {
    int quit_message_loop = 0;
    std::vector<std::string> opened_externally;
};

LayerCalls& layer_calls();

#include "os/audio_output.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace os {

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// ALSA names playback devices /dev/snd/pcmC<card>D<device>p.
bool alsa_playback_device() {
    DIR* dir = ::opendir("/dev/snd");
    if (!dir) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::size_t n = std::strlen(entry->d_name);
        if (std::strncmp(entry->d_name, "pcm", 3) == 0 && n > 3 && entry->d_name[n - 1] == 'p') {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace

bool audio_output_available() {
    if (const char* server = std::getenv("PULSE_SERVER"); server && *server) return true;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::string dir(runtime);
        if (exists(dir + "/pulse/native") || exists(dir + "/pipewire-0")) return true;
    }
    return alsa_playback_device();
}

}  // namespace os

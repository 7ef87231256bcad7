// Seeds a small multi-file payload on 127.0.0.1 for the browser test: makes the payload and its
// .torrent under WORK_DIR, serves the .torrent over HTTP, prints
//   READY <torrent URL>
// and then keeps asking its seeder to connect to 127.0.0.1:PORT until standard input closes.
//   torrent_seed_tool WORK_DIR PORT
// With --many, makes a payload of COUNT one-byte files under DIR/payload and its .torrent
// DIR/many.torrent, prints READY and ends:
//   torrent_seed_tool --many COUNT DIR

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "torrent/tests/fixture.h"

using namespace torrent::testing;

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--many") {
        const int count = std::stoi(argv[2]);
        const fs::path dir = argv[3];
        std::vector<PayloadFile> files;
        for (int i = 0; i < count; ++i)
            files.push_back({"d" + std::to_string(i / 500) + "/f" + std::to_string(i), 1});
        make_payload(dir, "payload", files);
        const std::vector<char> torrent_file = make_torrent(dir, "payload", 16 * 1024);
        write_file(dir / "many.torrent", std::string(torrent_file.begin(), torrent_file.end()));
        std::printf("READY\n");
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s WORK_DIR PORT\n", argv[0]);
        return 2;
    }
    const fs::path work = argv[1];
    const int port = std::stoi(argv[2]);
    make_payload(
        work / "seed", "payload",
        {{"client.bin", 900 * 1024 + 7}, {"data/a.pak", 200 * 1024}, {"data/\xd0\xbc.txt", 12}});
    const std::vector<char> torrent_file = make_torrent(work / "seed", "payload", 16 * 1024);
    HttpServer http;
    http.route("/game.torrent",
               {"200 OK", "", std::string(torrent_file.begin(), torrent_file.end())});
    Seeder seeder(work / "seed", torrent_file);
    std::printf("READY %s\n", http.url("/game.torrent").c_str());
    std::fflush(stdout);
    for (;;) {
        seeder.connect_to(port);
        pollfd in{0, POLLIN, 0};
        if (::poll(&in, 1, 300) > 0) {
            char c;
            if (::read(0, &c, 1) <= 0) return 0;
        }
    }
}

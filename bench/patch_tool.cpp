// One decode per run, for timing against the reference tools from a script
// (bench/run-patch.sh measures wall time and peak memory per process).
//   bench_patch_tool bsdiff TARGET ITEM        "bsdiff" item applied in place
//   bench_patch_tool bz2-item TARGET ITEM      "bz2" item written to TARGET
//   bench_patch_tool bz2-entry IN SIZE OUT     bzip2 zip entry decoded, then written
//   bench_patch_tool inflate IN SIZE           raw deflate zip entry decoded
//   bench_patch_tool unlzma IN SIZE            LZMA zip entry (method 14) decoded
//   bench_patch_tool zlib-inflate IN SIZE      the same with zlib's inflate alone
//   bench_patch_tool apply ARCHIVE DIR         every item of a patch archive applied
//                                              in DIR, as the page's apply does

#include "os/text.h"
#include "patch/bsdiff_item.h"
#include "patch/item.h"
#include "patch/lzma/zip_unlzma.h"
#include "patch/patcher.h"
#include "patch/zip_codecs.h"

#include <zlib.h>
#include <boost/system/system_error.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

std::string read_all(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path);
        std::exit(2);
    }
    in.seekg(0, std::ios::end);
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

int report(const char* key, const boost::system::error_code& ec) {
    if (key == nullptr) return 0;
    std::fprintf(stderr, "%s:%s:%d\n", key, ec.category().name(), ec.value());
    return 1;
}

int zlib_inflate(const std::string& packed, std::uint32_t size) {
    std::unique_ptr<unsigned char[]> out(new unsigned char[size]);
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = out.get();
    z.avail_out = size;
    int r = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    return r == Z_STREAM_END && z.total_out == size ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s MODE ARGS...\n", argv[0]);
        return 2;
    }
    std::string mode = argv[1];
    if (mode == "apply") {
        std::string archive = std::filesystem::absolute(argv[2]).string();
        if (::chdir(argv[3]) != 0) return 2;
        try {
            auto patcher = patch::make_patcher();
            int count = patcher->open(os::utf8_to_utf16(archive));
            for (int i = 0; i < count; ++i)
                patcher->process(i);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
        return 0;
    }
    auto ec = boost::system::error_code(0, boost::system::system_category());
    if (mode == "bsdiff")
        return report(
            patch::apply_bsdiff_item(os::utf8_to_utf16(argv[2]), read_all(argv[3]), 0, ec), ec);
    if (mode == "bz2-item")
        return report(
            patch::write_bz2_item(os::utf8_to_utf16(argv[2]), read_all(argv[3]), 0666, ec), ec);

    std::string entry = read_all(argv[2]);
    auto size = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
    if (mode == "zlib-inflate") return zlib_inflate(entry, size);
    if (mode == "inflate") return report(patch::zip_inflate(entry, size, ec), ec);
    if (mode == "unlzma") return report(patch::zip_unlzma(entry, size, ec), ec);
    if (mode == "bz2-entry" && argc == 5) {
        if (int r = report(patch::zip_bunzip2(entry, size, ec), ec)) return r;
        FILE* out = std::fopen(argv[4], "wb");
        bool ok = out && std::fwrite(entry.data(), 1, entry.size(), out) == entry.size();
        if (out) std::fclose(out);
        return ok ? 0 : 1;
    }
    std::fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
}

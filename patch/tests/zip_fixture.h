// Helpers for the zip and bsdiff tests: archives made by
// python3's zipfile, diffs made by bsdiff, and offsets of zip records for
// damaging archives on purpose.
#pragma once

#include <bzlib.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace zip_test {

namespace fs = std::filesystem;

// "key:category:code", as a page sees a failure.
inline std::string failure_text(const char* key, const boost::system::error_code& ec) {
    if (key == nullptr) return "ok";
    return std::string(key) + ":" + ec.category().name() + ":" + std::to_string(ec.value());
}

inline boost::system::error_code fresh_code() { return {0, boost::system::system_category()}; }

inline void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

inline std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Bytes that compress somewhat: text lines mixed with pseudo-random runs.
inline std::string sample_bytes(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out;
    out.reserve(size);
    while (out.size() < size) {
        if (rng() % 3 == 0) {
            for (int i = 0; i < 64; ++i)
                out.push_back(static_cast<char>(rng()));
        } else {
            out += "line " + std::to_string(rng() % 1000) + " of the sample text\n";
        }
    }
    out.resize(size);
    return out;
}

// Compression methods of python3's zipfile.
enum Method { stored = 0, deflated = 8, bzip2 = 12, lzma = 14 };

struct Entry {
    std::string name;  // UTF-8
    std::string data;
    Method method = stored;
};

// Writes an archive with python3's zipfile; `prefix` is put in front of it
// (as a self-extracting stub would be) and `comment` becomes its comment.
inline void make_zip(const TempDir& dir, const fs::path& out, const std::vector<Entry>& entries,
                     const std::string& prefix = {}, const std::string& comment = {}) {
    static const char* script = R"(import sys, zipfile
out, manifest, comment = sys.argv[1:4]
with zipfile.ZipFile(out, 'w') as z:
    with open(comment, 'rb') as f:
        z.comment = f.read()
    for line in open(manifest, encoding='ascii').read().splitlines():
        method, name, data = line.split('\t')
        with open(data, 'rb') as f:
            payload = f.read()
        info = zipfile.ZipInfo(bytes.fromhex(name).decode('utf-8'), (2020, 1, 1, 0, 0, 0))
        info.compress_type = int(method)
        z.writestr(info, payload)
)";
    auto script_path = dir / "make_zip.py";
    write_file(script_path, script);
    std::ostringstream manifest;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto data_path = dir / ("entry" + std::to_string(i) + ".bin");
        write_file(data_path, entries[i].data);
        manifest << static_cast<int>(entries[i].method) << '\t';
        for (unsigned char c : entries[i].name) {
            static const char hex[] = "0123456789abcdef";
            manifest << hex[c >> 4] << hex[c & 15];
        }
        manifest << '\t' << data_path.string() << '\n';
    }
    write_file(dir / "manifest.txt", manifest.str());
    write_file(dir / "comment.bin", comment);
    run("python3 " + quoted(script_path) + " " + quoted(out) + " " + quoted(dir / "manifest.txt") +
        " " + quoted(dir / "comment.bin"));
    // Prepended afterwards, so the stored offsets stay relative to the archive.
    if (!prefix.empty()) write_file(out, prefix + read_file(out));
}

// A BSDIFF40 diff from `old_bytes` to `new_bytes`, made by the bsdiff tool.
inline std::string make_bsdiff(const TempDir& dir, const std::string& old_bytes,
                               const std::string& new_bytes) {
    write_file(dir / "diff-old", old_bytes);
    write_file(dir / "diff-new", new_bytes);
    run("bsdiff " + quoted(dir / "diff-old") + " " + quoted(dir / "diff-new") + " " +
        quoted(dir / "diff.patch"));
    return read_file(dir / "diff.patch");
}

inline std::string bz2_compress(const std::string& data) {
    std::vector<char> out(data.size() + data.size() / 100 + 600);
    auto length = static_cast<unsigned int>(out.size());
    int r = BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.data()),
                                     static_cast<unsigned int>(data.size()), 9, 0, 0);
    if (r != BZ_OK) throw std::runtime_error("bzip2 compression failed");
    return {out.data(), length};
}

// Little-endian field access for damaging archives.
inline std::uint32_t get_u32(const std::string& s, std::size_t pos) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(s[pos + i]);
    return v;
}

inline void put_u32(std::string& s, std::size_t pos, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[pos + i] = static_cast<char>(v >> (8 * i));
}

inline void put_u16(std::string& s, std::size_t pos, std::uint16_t v) {
    s[pos] = static_cast<char>(v);
    s[pos + 1] = static_cast<char>(v >> 8);
}

// Position of the n-th occurrence of a 4-byte record signature.
inline std::size_t find_record(const std::string& s, const char* signature, int n = 0) {
    std::size_t pos = 0;
    for (;;) {
        pos = s.find(std::string(signature, 4), pos);
        if (pos == std::string::npos) throw std::runtime_error("record not found");
        if (n-- == 0) return pos;
        ++pos;
    }
}

inline constexpr char central_sig[] = "PK\x01\x02";
inline constexpr char local_sig[] = "PK\x03\x04";
inline constexpr char eocd_sig[] = "PK\x05\x06";

}  // namespace zip_test

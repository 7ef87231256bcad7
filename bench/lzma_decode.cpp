// LZMA2 decoding speed: lzma::Lzma2Decoder into a dictionary-sized ring (as a
// "lzma2_p" item is written) against liblzma's raw LZMA2 decoder.
//
//   bench_lzma STREAM PROP [benchmark flags]   side-by-side timings
//   bench_lzma STREAM PROP --once=ours|liblzma one decode, then peak RSS

#include <benchmark/benchmark.h>
#include <lzma.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "patch/lzma/lzma2_decoder.h"

namespace {

std::string g_stream;
std::uint8_t g_prop = 0;

std::uint64_t checksum(const std::uint8_t* p, std::size_t n) {
    // Touch the output so neither decoder's work can be skipped.
    std::uint64_t s = 0;
    for (std::size_t i = 0; i < n; i += 4096)
        s += p[i];
    return s;
}

std::uint64_t decode_ours(std::uint64_t& produced) {
    lzma::Lzma2Decoder dec(g_prop);
    std::vector<std::uint8_t> ring(dec.dic_size());
    dec.dic = ring.data();
    dec.dic_buf_size = static_cast<std::uint32_t>(ring.size());
    dec.dic_pos = 0;
    const auto* in = reinterpret_cast<const std::uint8_t*>(g_stream.data());
    std::size_t left = g_stream.size();
    std::uint64_t sum = 0;
    produced = 0;
    lzma::Status status;
    for (;;) {
        if (dec.dic_pos == dec.dic_buf_size) dec.dic_pos = 0;
        const std::uint32_t start = dec.dic_pos;
        std::size_t n = left;
        dec.decode_to_dic(dec.dic_buf_size, in, n, lzma::FinishMode::any, status);
        in += n;
        left -= n;
        sum += checksum(ring.data() + start, dec.dic_pos - start);
        produced += dec.dic_pos - start;
        if (dec.dic_pos == start || left == 0) break;
    }
    if (status != lzma::Status::finished_with_mark)
        throw std::runtime_error("our decoder did not finish");
    return sum;
}

std::uint64_t decode_liblzma(std::uint64_t& produced) {
    lzma_options_lzma opt{};
    opt.dict_size = lzma::Lzma2Decoder::dic_size_from_prop(g_prop);
    lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&strm, filters) != LZMA_OK) throw std::runtime_error("lzma_raw_decoder");
    std::vector<std::uint8_t> out(1 << 20);
    strm.next_in = reinterpret_cast<const std::uint8_t*>(g_stream.data());
    strm.avail_in = g_stream.size();
    std::uint64_t sum = 0;
    lzma_ret ret;
    do {
        strm.next_out = out.data();
        strm.avail_out = out.size();
        ret = lzma_code(&strm, LZMA_RUN);
        sum += checksum(out.data(), out.size() - strm.avail_out);
    } while (ret == LZMA_OK);
    produced = strm.total_out;
    lzma_end(&strm);
    if (ret != LZMA_STREAM_END) throw std::runtime_error("liblzma did not finish");
    return sum;
}

void run(benchmark::State& state, std::uint64_t (*decode)(std::uint64_t&)) {
    std::uint64_t produced = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(decode(produced));
    state.SetBytesProcessed(static_cast<std::int64_t>(produced * state.iterations()));
}

long peak_rss_kib() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string once;
    std::vector<char*> rest;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--once=", 7) == 0)
            once = argv[i] + 7;
        else
            rest.push_back(argv[i]);
    }
    if (rest.size() != 2) {
        std::fprintf(stderr, "usage: %s STREAM PROP [--once=ours|liblzma] [benchmark flags]\n",
                     argv[0]);
        return 2;
    }
    std::ifstream f(rest[0], std::ios::binary | std::ios::ate);
    g_stream.resize(static_cast<std::size_t>(f.tellg()));
    f.seekg(0).read(g_stream.data(), static_cast<std::streamsize>(g_stream.size()));
    if (!f) throw std::runtime_error("cannot read the stream");
    g_prop = static_cast<std::uint8_t>(std::stoi(rest[1]));

    if (!once.empty()) {
        const long before = peak_rss_kib();
        std::uint64_t produced = 0;
        const auto t0 = std::chrono::steady_clock::now();
        (once == "ours" ? decode_ours : decode_liblzma)(produced);
        const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
        std::printf("%s: %llu bytes in %.3f s; peak RSS %ld KiB (%ld KiB before decoding)\n",
                    once.c_str(), static_cast<unsigned long long>(produced), dt.count(),
                    peak_rss_kib(), before);
        return 0;
    }
    benchmark::RegisterBenchmark("lzma2_decode/ours", run, decode_ours)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("lzma2_decode/liblzma", run, decode_liblzma)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

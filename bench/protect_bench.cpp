// SPDX-License-Identifier: MIT
// Bytes per second of the digest text, of the seal's tag, of enciphering a span, of
// deciphering and digesting together, and of writing a keyed file in one call or in many
// small ones, over 64 MiB.
#include "protect/digest_text.h"
#include "protect/key_stream.h"
#include "protect/parallel.h"
#include "protect/keyed_file.h"
#include "protect/seal_tagging.h"
#include "protect/open_files.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <random>
#include <unistd.h>

namespace {

constexpr std::size_t Size = 64u << 20;

const jiajiemi::ByteString& Content() {
    static const jiajiemi::ByteString bytes = [] {
        jiajiemi::ByteString b(Size);
        std::mt19937 random(1);
        for (auto& x : b) x = std::uint8_t(random());
        return b;
    }();
    return bytes;
}

void BM_ComputeDigestText(benchmark::State& state) {
    const auto& content = Content();
    for (auto _ : state) benchmark::DoNotOptimize(jiajiemi::ComputeDigestText(content));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(Size));
}
BENCHMARK(BM_ComputeDigestText)->Unit(benchmark::kMillisecond)->UseRealTime();

// libsodium's Poly1305, which stands in for the seal's own where libcrypto's cannot be had.
void BM_SodiumOnetimeauth(benchmark::State& state) {
    const auto& content = Content();
    if (sodium_init() < 0) state.SkipWithError("sodium_init failed");
    const unsigned char key[crypto_onetimeauth_KEYBYTES] = {1, 2, 3};
    unsigned char tag[crypto_onetimeauth_BYTES];
    for (auto _ : state) {
        crypto_onetimeauth(tag, content.data(), content.size(), key);
        benchmark::DoNotOptimize(tag);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(Size));
}
BENCHMARK(BM_SodiumOnetimeauth)->Unit(benchmark::kMillisecond)->UseRealTime();

// The seal's own tagging (libcrypto's Poly1305, the same tags), in the 1 MiB pieces a
// reading hands it.
void BM_SealTagging(benchmark::State& state) {
    const auto& content = Content();
    const jiajiemi::SealKey key{1, 2, 3};
    for (auto _ : state) {
        jiajiemi::SealTagging tagging(key);
        for (std::size_t at = 0; at < content.size(); at += std::size_t(1) << 20)
            tagging.Update(content.data() + at, std::size_t(1) << 20);
        benchmark::DoNotOptimize(tagging.Finish());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(Size));
}
BENCHMARK(BM_SealTagging)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncipherSpan(benchmark::State& state) {
    jiajiemi::ByteString data = Content();
    for (auto _ : state) {
        jiajiemi::PasswordKeys keys("secret");  // fresh keys: the block words are drawn too
        keys.EncipherSpan(4, 72, data.data(), data.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(Size));
}
BENCHMARK(BM_EncipherSpan)->Unit(benchmark::kMillisecond)->UseRealTime();

// A small file's content, 64 KiB from position 72, as a run of many files enciphers it:
// fresh keys for every file, on one thread (the other cores have files of their own).
void BM_EncipherSmallFiles(benchmark::State& state) {
    constexpr std::size_t FileSize = 64 << 10;
    jiajiemi::ByteString data(Content().begin(), Content().begin() + FileSize);
    const jiajiemi::StayOnThisThread stay;
    for (auto _ : state) {
        jiajiemi::PasswordKeys keys("secret");
        keys.EncipherSpan(4, 72, data.data(), data.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(FileSize));
}
BENCHMARK(BM_EncipherSmallFiles)->UseRealTime();

// Deciphering a content and digesting it on one thread, in the 1 MiB pieces a reading
// hands over: 1 MiB deciphered, then digested (Arg 0); in one pass with the keystream
// between the digest's steps (Arg 1); in pieces of 64 KiB, each deciphered then digested
// (Arg 2). A reading uses 1 or 2, whichever the start-up measurement found faster (the
// line "decipher-and-digest" at the top).
void BM_DecipherAndDigest(benchmark::State& state) {
    constexpr std::size_t Piece = std::size_t(1) << 20;
    jiajiemi::ByteString data = Content();
    const jiajiemi::StayOnThisThread stay;
    for (auto _ : state) {
        jiajiemi::PasswordKeys keys("secret");
        jiajiemi::DigestContext digest;
        digest.Start();
        for (std::size_t at = 0; at < data.size(); at += Piece) {
            const std::int64_t pos = 72 + std::int64_t(at);
            if (state.range(0) == 0) {
                keys.EncipherSpan(4, pos, data.data() + at, Piece);
                digest.Update(data.data() + at, Piece);
            } else {
                keys.DecipherDigesting(4, pos, data.data() + at, Piece, digest,
                                       state.range(0) == 1 ? jiajiemi::DecipherDigestingWay::Interleaved
                                                           : jiajiemi::DecipherDigestingWay::OneAfterTheOther);
            }
        }
        benchmark::DoNotOptimize(digest.Finish());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(Size));
}
BENCHMARK(BM_DecipherAndDigest)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Writes 64 MiB through a KeyedFile in calls of state.range(0) bytes: far into the file a
// call must not pay for the password stream from its start again.
void BM_KeyedFileWrite(benchmark::State& state) {
    const auto& content = Content();
    const std::size_t call = std::size_t(state.range(0));
    char path[] = "/tmp/jiajiemi-bench-XXXXXX";
    const int fd = mkstemp(path);
    close(fd);
    for (auto _ : state) {
        const jiajiemi::FileHandle handle = jiajiemi::OpenKeyedFile(path, 4, 1, "secret", 4);
        jiajiemi::PlainFile& file = *jiajiemi::OpenFileRegistry::Instance().Find(handle);
        for (std::size_t at = 0; at < Size; at += call) file.write(content.data() + at, std::int32_t(call));
        jiajiemi::CloseFile(handle);
    }
    std::remove(path);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(Size));
}
BENCHMARK(BM_KeyedFileWrite)->Arg(4096)->Arg(Size)->Unit(benchmark::kMillisecond)->UseRealTime();

// The host the figures come from: processor model, cores, and the file system under /tmp,
// where BM_KeyedFileWrite writes.
std::string HostLine() {
    std::string model = "unknown processor";
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);)
        if (line.rfind("model name", 0) == 0 && line.find(':') != std::string::npos) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    std::string fileSystem = "?", mountedAt;
    std::ifstream mounts("/proc/self/mounts");
    for (std::string device, dir, type, rest; mounts >> device >> dir >> type && std::getline(mounts, rest);)
        if (std::string_view("/tmp/").starts_with(dir == "/" ? dir : dir + "/") && dir.size() >= mountedAt.size()) {
            mountedAt = dir;
            fileSystem = type + " on " + dir;
        }
    return model + ", " + std::to_string(std::thread::hardware_concurrency()) + " cores, /tmp: " + fileSystem;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::AddCustomContext("host", HostLine());
    const jiajiemi::DecipherDigestingWays& ways = jiajiemi::DecipherDigestingChoice();
    char choice[160];
    std::snprintf(choice, sizeof choice, "%s (start-up measure: interleaved %.0f MB/s, one after the other %.0f MB/s)",
                  ways.chosen == jiajiemi::DecipherDigestingWay::Interleaved ? "interleaved" : "one after the other",
                  ways.interleaved / 1e6, ways.oneAfterTheOther / 1e6);
    benchmark::AddCustomContext("decipher-and-digest", choice);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}

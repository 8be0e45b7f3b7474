// SPDX-License-Identifier: MIT
// How long the checks of the names given to a batch take: 100,000 files named one by one,
// in place and with an out folder, and the same files under one folder walked.
#include "commands/batch.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int Names = 100000;

// A folder of Names empty files, made once per process under $TMPDIR.
const std::vector<std::string>& NamedFiles() {
    static const std::vector<std::string> names = [] {
        const char* tmp = std::getenv("TMPDIR");
        const std::filesystem::path root = std::filesystem::path(tmp ? tmp : "/tmp") / "jiajiemi-names-bench";
        std::filesystem::create_directories(root / "s");
        std::vector<std::string> made;
        made.reserve(Names);
        for (int k = 0; k < Names; ++k) {
            const std::string path = (root / "s" / ("file-" + std::to_string(k))).string();
            if (!std::filesystem::exists(path)) std::ofstream(path) << "x";
            made.push_back(path);
        }
        return made;
    }();
    return names;
}

void BM_CheckNamesInPlace(benchmark::State& state) {
    const std::vector<std::string>& names = NamedFiles();
    for (auto _ : state) benchmark::DoNotOptimize(jiajiemi::CheckBatchNames(names, state.range(0) != 0));
    state.SetItemsProcessed(state.iterations() * std::int64_t(names.size()));
}
BENCHMARK(BM_CheckNamesInPlace)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CheckNamesWithOutFolder(benchmark::State& state) {
    const std::vector<std::string>& names = NamedFiles();
    const std::string out = std::filesystem::path(names.front()).parent_path().parent_path() / "out";
    for (auto _ : state) benchmark::DoNotOptimize(jiajiemi::CheckBatchNames(names, false, out));
    state.SetItemsProcessed(state.iterations() * std::int64_t(names.size()));
}
BENCHMARK(BM_CheckNamesWithOutFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CheckFolderWalked(benchmark::State& state) {
    const std::vector<std::string>& names = NamedFiles();
    const std::filesystem::path folder = std::filesystem::path(names.front()).parent_path();
    const std::string out = folder.parent_path() / "out";
    for (auto _ : state) benchmark::DoNotOptimize(jiajiemi::CheckBatchNames({folder.string()}, true, out));
    state.SetItemsProcessed(state.iterations() * std::int64_t(names.size()));
}
BENCHMARK(BM_CheckFolderWalked)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

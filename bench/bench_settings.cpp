// Loading and saving the settings file when it is big: a 50 MB file of other sections (a log
// someone keeps in it) and, with --sparse, a 2 GB sparse file (one long run of NUL bytes before
// the keys). Every load and save reads the file once, so the time grows with the file's size,
// not with the number of keys. Peak memory is printed at the end (VmHWM).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "KorvenUnit.h"

namespace {

KorvenUnit::StationState station;

namespace fs = std::filesystem;

struct TempSettings {
    TempSettings() {
        std::string pattern = (fs::temp_directory_path() / "dravok-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        root = pattern;
        setenv("XDG_CONFIG_HOME", root.c_str(), 1);
        fs::create_directories(root / "dravok");
    }
    ~TempSettings() { fs::remove_all(root); }
    fs::path file() const { return root / "dravok" / "Ostrel.ini"; }
    fs::path root;
};

void writeLogFile(const fs::path& path, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    out << "[LOG]\n";
    std::size_t written = 6;
    for (std::size_t i = 0; written < bytes; ++i) {
        const std::string line = "entry" + std::to_string(i) + "=145500 kHz, 59 both ways\n";
        out << line;
        written += line.size();
    }
    out << "[START]\nFREQMIN=144000\nFREQMAX=146000\nFREQTIME=145500\n";
}

void BM_LoadSettings50MB(benchmark::State& state) {
    TempSettings dir;
    writeLogFile(dir.file(), 50'000'000);
    for (auto _ : state) KorvenUnit::LoadSettings(station);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fs::file_size(dir.file())));
}
BENCHMARK(BM_LoadSettings50MB)->Unit(benchmark::kMillisecond);

void BM_SaveSettings50MB(benchmark::State& state) {
    TempSettings dir;
    writeLogFile(dir.file(), 50'000'000);
    KorvenUnit::LoadSettings(station);
    for (auto _ : state) KorvenUnit::SaveSettings(station, station.freqTime);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fs::file_size(dir.file())));
}
BENCHMARK(BM_SaveSettings50MB)->Unit(benchmark::kMillisecond);

// A 2 GB file that takes no disk space: a hole, then the keys.
void BM_LoadSettingsSparse2GB(benchmark::State& state) {
    TempSettings dir;
    {
        const int fd = ::open(dir.file().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const char keys[] = "\n[START]\nFREQMIN=140000\n";
        if (fd < 0 || ::pwrite(fd, keys, std::strlen(keys), 2'000'000'000) < 0)
            std::abort();
        ::close(fd);
    }
    for (auto _ : state) KorvenUnit::LoadSettings(station);
    if (station.freqMin != 140000)
        state.SkipWithError("the key after the hole was not read");
}
BENCHMARK(BM_LoadSettingsSparse2GB)->Unit(benchmark::kMillisecond)->Iterations(1);

void printPeakMemory() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:"))
            std::printf("peak resident memory: %s\n", line.substr(6).c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printPeakMemory();
    return 0;
}

// OpenFile on real files with a window that does nothing: the cost of
// reading, descrambling and checking a firmware file of each kind, and of the
// descrambling stream alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "CaxFile.h"
#include "session/FileCheck.h"
#include "firmware/TSMFileStream.h"
#include "session/Context.h"
#include "support/NullPeers.h"

namespace {

using namespace velmor;

using HeadlessWindow = test::NullWindow;

class SteadyClock : public Clock {
public:
    std::uint32_t NowMs() override {
        using namespace std::chrono;
        return static_cast<std::uint32_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void SleepMs(std::uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

using NoSerial = test::NullSerial;
using NoTcp = test::NullTcp;

// The benchmark's files, made once in a private temporary folder.
class Files {
public:
    Files() {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() / ("velmor-bench-" + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
    }
    ~Files() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string Get(int model) {
        const auto path = dir_ / ("m" + std::to_string(model) + ".cax");
        if (!std::filesystem::exists(path)) {
            cax::SynthParams p;
            p.model = model;
            const cax::Contents c = cax::Synthesize(p);
            std::string error;
            if (!cax::WriteRaw(path.string(), c.main, c.stKind, c.st, error)) return {};
        }
        return path.string();
    }

private:
    std::filesystem::path dir_;
};

Files& TheFiles() {
    static Files f;
    return f;
}

// range(0): model code of the file (1 plain, 0x42 kind C, 4 kind A, 0x84 kind B).
void BM_OpenFile(benchmark::State& state) {
    const std::string path = TheFiles().Get(static_cast<int>(state.range(0)));
    HeadlessWindow window;
    SteadyClock clock;
    NoSerial serial;
    NoTcp tcp;
    Context ctx(window, clock, serial, tcp, EditionFr());
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
    for (auto _ : state) {
        ctx.input.file.selectedFileName = path;
        const bool ok = OpenFile(ctx, false);
        if (!ok) {
            state.SkipWithError("the file was refused");
            break;
        }
        benchmark::DoNotOptimize(ctx.input.image.data());
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["file_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_OpenFile)->Arg(1)->Arg(0x42)->Arg(4)->Arg(0x84)->Unit(benchmark::kMillisecond);

// The descrambling stream alone over the main section, in blocks of 512.
void BM_TSMFileStreamRead(benchmark::State& state) {
    const std::string path = TheFiles().Get(1);
    std::uint8_t block[512];
    for (auto _ : state) {
        TSMFileStream s(path, FileStream::fmOpenRead);
        std::int64_t total = 0;
        while (const std::int32_t n = s.Read(block, 512)) total += n;
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * 0x60000);
}
BENCHMARK(BM_TSMFileStreamRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

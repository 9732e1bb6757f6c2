#include "shell/BenchProbe.h"

#include <cstdio>
#include <cstdlib>
#include <random>

namespace velmor {

std::unique_ptr<BenchProbe> BenchProbe::FromEnvironment(Post post) {
    const char* file = std::getenv("VELMOR_BENCH_PROBE");
    if (file == nullptr || *file == '\0') return nullptr;
    return std::make_unique<BenchProbe>(file, std::move(post));
}

BenchProbe::BenchProbe(std::string file, Post post) : file_(std::move(file)), post_(std::move(post)) {
    thread_ = std::thread([this] { Run(); });
}

BenchProbe::~BenchProbe() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    if (std::FILE* f = std::fopen(file_.c_str(), "w")) {
        std::fprintf(f, "{\"max_event_wait_ms\": %.3f, \"served\": %d, \"over_20ms\": %d, \"over_50ms\": %d}\n",
                     static_cast<double>(maxWaitUs_) / 1000.0, served_, over20ms_, over50ms_);
        std::fclose(f);
    }
}

std::int64_t BenchProbe::NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

void BenchProbe::Served(std::int64_t sentUs) {
    const std::int64_t waited = NowUs() - sentUs;
    ++served_;
    if (waited > 20'000) ++over20ms_;
    if (waited > 50'000) ++over50ms_;
    if (waited > maxWaitUs_) maxWaitUs_ = waited;
}

void BenchProbe::Run() {
    std::mt19937 rng(20261216);
    std::uniform_int_distribution<int> pause(80, 160);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(pause(rng)), [this] { return stop_; })) post_(NowUs());
}

}  // namespace velmor

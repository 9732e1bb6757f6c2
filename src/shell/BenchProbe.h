#pragma once

// A benchmark hook: with VELMOR_BENCH_PROBE=FILE set, a thread of its own
// posts a probe event to the window's thread every 80-160 ms (at random, so
// that no period of the tool's waits lines up with it), the window's thread
// reports each one it serves, and at the end the longest time one waited
// for its turn and how many waited over 20 and over 50 ms go to FILE as one
// line of JSON. Without the variable there is no thread and no file.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velmor {

class BenchProbe {
public:
    using Clock = std::chrono::steady_clock;
    // post(sent) hands a probe to the window's thread, which calls Served(sent);
    // it is called from the probe's thread and must be safe there.
    using Post = std::function<void(std::int64_t sentUs)>;

    // A running probe when VELMOR_BENCH_PROBE names a file, else null.
    static std::unique_ptr<BenchProbe> FromEnvironment(Post post);
    BenchProbe(std::string file, Post post);
    ~BenchProbe();  // stops the thread and writes the file
    BenchProbe(const BenchProbe&) = delete;
    BenchProbe& operator=(const BenchProbe&) = delete;

    static std::int64_t NowUs();
    // On the window's thread: a probe posted at sentUs is served now.
    void Served(std::int64_t sentUs);

private:
    void Run();

    std::string file_;
    Post post_;
    std::int64_t maxWaitUs_ = 0;
    int served_ = 0, over20ms_ = 0, over50ms_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace velmor

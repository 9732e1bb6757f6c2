// The permission answer: PermissionExchange over a TCP double whose far end
// answers each attempt with bytes from the input. The answer is scrambled
// and carries the request identifier, the permission word and a check
// value; a mutated byte string almost never holds all three, so each answer
// says which of them the double fills in for it (the fuzzer then mutates the
// rest, the length and the delivery). No value of the build is in the corpus.
//
// Input:
//   byte 0   the request kind
//   byte 1   bit 0: the identifier has another size than 12 (renewed
//            first); bit 1: the stop flag goes up at the 50th window pump
//   byte 2   length of the panel program text, then its bytes
//   byte     length of the file program text (times 2), then its bytes
// then up to five answers, one per attempt:
//   byte     length of the answer (0: the server says nothing)
//   byte     bit 0: connect; bit 1: scramble the answer as the server does;
//            bit 2: fill in the identifier, bit 3: the permission word,
//            bit 4: the check value (before scrambling); bit 5: the answer
//            comes in two parts
//   bytes    the answer
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../common/FuzzSupport.h"
#include "platform/TcpClient.h"
#include "service/Permission.h"
#include "service/PermissionSecrets.h"
#include "service/Service.h"
#include "service/Settings.h"

using namespace velmor;

namespace {

struct Reply {
    bool connect = false;
    bool split = false;
    std::uint8_t fill = 0;  // bits 1-4 of the answer flags
    std::string bytes;
};

// The server side: takes the request, answers it as the reply says.
class ScriptedTcp : public TcpClient {
public:
    ScriptedTcp(fuzz::FuzzClock& clock, std::vector<Reply> replies) : clock_(clock), replies_(std::move(replies)) {}

    void Connect(const std::string&, std::uint16_t) override {
        current_ = connects < replies_.size() ? &replies_[connects] : nullptr;
        ++connects;
        connected_ = current_ != nullptr && current_->connect;
        pending_.clear();
        delivered_ = 0;
    }
    bool IsConnected() override { return connected_; }
    void Send(const std::vector<std::uint8_t>& bytes) override {
        FUZZ_CHECK(connected_);
        requests.emplace_back(bytes.begin(), bytes.end());
        pending_ = Answer(requests.back());
        sentAtMs_ = clock_.NowMs();
    }
    std::size_t Available() override {
        if (!connected_ || pending_.empty()) return delivered_;
        // A split answer gives its first half at once, the rest 100 ms later.
        const bool late = clock_.NowMs() - sentAtMs_ >= 100;
        const std::size_t half = current_->split && !late ? pending_.size() / 2 : pending_.size();
        delivered_ = std::max(delivered_, half);
        return delivered_;
    }
    std::vector<std::uint8_t> Read(std::size_t max) override {
        const std::size_t n = std::min(max, Available());
        std::vector<std::uint8_t> out(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
        pending_.erase(0, n);
        delivered_ -= n;
        if (Valid(std::string(out.begin(), out.end()))) ++validReads;
        return out;
    }
    void Close() override { connected_ = false; }

    std::size_t connects = 0;
    std::vector<std::string> requests;
    // Reads that took an answer the server may grant with: 32 bytes that
    // descramble to the identifier of the request, the permission word and
    // the check value of the first 28 bytes.
    int validReads = 0;

private:
    std::string Answer(std::string request) {
        std::string a = current_->bytes;
        const std::uint8_t f = current_->fill;
        DescrambleMessage(request);
        if (a.size() < kAnswerSize && (f & 0x1C)) a.resize(kAnswerSize, '\0');
        if (f & 0x04) a.replace(4, kPermissionIdSize, request.substr(0, kPermissionIdSize));
        if (f & 0x08) a.replace(16, kPermissionWordSize, secrets::kPermissionWord, kPermissionWordSize);
        if (f & 0x10) {
            const CheckBytes c = CheckValue(a.substr(0, 28));
            a.replace(28, 4, std::string(c.begin(), c.end()));
        }
        if (f & 0x02) ScrambleMessage(a);
        return a;
    }

    bool Valid(std::string a) const {
        if (a.size() != kAnswerSize || requests.empty()) return false;
        std::string request = requests.back();
        DescrambleMessage(request);
        DescrambleMessage(a);
        const CheckBytes c = CheckValue(a.substr(0, 28));
        return a.compare(4, kPermissionIdSize, request, 0, kPermissionIdSize) == 0 &&
               a.compare(16, kPermissionWordSize, secrets::kPermissionWord, kPermissionWordSize) == 0 &&
               a.compare(28, 4, std::string(c.begin(), c.end())) == 0;
    }

    fuzz::FuzzClock& clock_;
    std::vector<Reply> replies_;
    Reply* current_ = nullptr;
    bool connected_ = false;
    std::string pending_;
    std::size_t delivered_ = 0;
    std::uint32_t sentAtMs_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Reader in(data, size);
    const std::uint8_t kind = in.Byte();
    const std::uint8_t flags = in.Byte();
    const std::string panelText = in.Bytes(in.Byte());
    const std::string fileText = in.Bytes(in.Byte() * 2u);
    std::vector<Reply> replies;
    while (!in.Empty() && replies.size() < 5) {
        Reply r;
        const std::uint8_t length = in.Byte();
        const std::uint8_t f = in.Byte();
        r.connect = (f & 1) != 0;
        r.split = (f & 0x20) != 0;
        r.fill = static_cast<std::uint8_t>(f & 0x1E);
        r.bytes = in.Bytes(length);
        replies.push_back(std::move(r));
    }

    fuzz::FuzzClock clock;
    ScriptedTcp tcp(clock, replies);
    Settings settings;  // no program folder: the built-in endpoint
    settings.permissionHost = "127.0.0.1";
    settings.permissionPort = 60789;
    bool stop = false;
    std::string id = (flags & 1) ? std::string("short") : std::string("ABCDEFGHIJKL");
    std::uint32_t draws = 0;
    const RandomSource random = [&](std::uint32_t bound) { return bound == 0 ? 0u : (++draws * 2654435761u) % bound; };

    struct PumpingWindow : fuzz::QuietWindow {
        bool* stop = nullptr;
        bool stopLater = false;
        void pump() override {
            ++pumps;
            if (stopLater && pumps >= 50) *stop = true;
        }
    } pumping;
    pumping.stop = &stop;
    pumping.stopLater = (flags & 2) != 0;

    const PermissionPeers peers{pumping, clock, tcp, settings, stop, id, random, panelText, fileText};
    const bool granted = PermissionExchange(peers, kind, false);
    FUZZ_TRACE("granted %d after %zu connects, %zu requests, valid answers read %d, stop %d\n", granted,
               tcp.connects, tcp.requests.size(), tcp.validReads, stop);

    // Every request is one message: scrambled, at most 255 bytes, its body
    // followed by the body's check value (which, as every check value, leaves
    // the last four bytes of what it is given uncovered), the identifier and
    // the request text first.
    FUZZ_CHECK(tcp.connects <= 5);
    for (std::string r : tcp.requests) {
        FUZZ_CHECK(r.size() >= kRequestBodySize + 4 && r.size() <= kMaxMessageSize);
        DescrambleMessage(r);
        const CheckBytes c = CheckValue(r.substr(0, r.size() - 4));
        FUZZ_CHECK(std::equal(c.begin(), c.end(), r.end() - 4,
                              [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
        FUZZ_CHECK(r.compare(kPermissionIdSize, kRequestTextSize, RequestText(kind)) == 0);
    }
    FUZZ_CHECK(id.size() == kPermissionIdSize);
    if (granted) {
        FUZZ_CHECK(!stop);
        FUZZ_CHECK(tcp.validReads == 1);
        // A grant renews the identifier: twelve random numbers more.
        FUZZ_CHECK(draws >= kPermissionIdSize);
    } else if (!stop) {
        // A valid answer that reached the tool is never refused.
        FUZZ_CHECK(tcp.validReads == 0);
    }
    return 0;
}

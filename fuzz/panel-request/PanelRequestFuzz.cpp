// panel-sim's request parser and what follows it: Panel::Receive fed byte by
// byte with line time, the answer's end reported as the link engine does,
// power cuts and the technician's Starter start in between.
//
// Input, a header of 8 bytes:
//   byte 0   the Starter version: 5.2, 5.1, 5.0, 3.1, 3.0, 2.1, 2.0, 1.0
//   byte 1   the panel type (modulo 9)
//   byte 2   bit 0: strict writes; bit 1: the first handshake reports a
//            fault; bits 2-3: the speed change answer; bit 4: a power cut
//            at request byte 3 with byte 4 % 102 - 1 percent done; bit 5:
//            silent after byte 3 requests; bit 6: opcode byte 5 is refused
//            with 0x93; bit 7: the panel boots a Starter image found in its
//            program area (the updater)
//   byte 3-5 as said; byte 6-7: a flash byte stuck at 0x00, at (b6 | b7 << 8) * 8
// then records:
//   0x00-0x7F  the next ctl + 1 bytes arrive, one every 1042 us (9600 bit/s)
//   0x80-0xBF  silence of (ctl - 0x80) * 20 ms
//   0xC0       the power goes;  0xC1  the power returns
//   0xC2       the technician starts the Starter
//   0xC3-0xFF  silence of (ctl - 0xC0) * 100 ms
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "../common/FuzzSupport.h"
#include "Panel.h"
#include "StarterArea.h"

using namespace panelsim;

namespace {

constexpr std::int64_t kByteUs = 1042;
constexpr std::uint8_t kVersions[8] = {0x52, 0x51, 0x50, 0x31, 0x30, 0x21, 0x20, 0x10};

// A Starter image in the program area, with its copy at 0x60000: what a
// Starter update leaves before the switch.
void PlaceUpdater(Panel& panel) {
    std::vector<std::uint8_t> image(kStarterImageSize, 0xFF);
    std::copy_n(panel.flash.begin() + kStarterBase, kStarterCodeSize, image.begin());
    const std::uint16_t v = ImageCheckValue(image.data());
    image[0x2000] = static_cast<std::uint8_t>(v);
    image[0x2001] = static_cast<std::uint8_t>(v >> 8);
    std::copy(image.begin(), image.end(), panel.flash.begin());
    std::copy(image.begin(), image.end(), panel.flash.begin() + kMainAreaSize);
}

void CheckAnswer(const Answer& a) {
    FUZZ_CHECK(a.wire.size() >= 5 && a.wire.size() <= 260);
    FUZZ_CHECK(a.wire[0] == static_cast<std::uint8_t>(a.wire.size() - 4));
    FUZZ_CHECK(a.wire[1] >= 0x91 && a.wire[1] <= 0x94);
    std::uint8_t s = 0x93, x = 0x78;
    for (std::size_t i = 1; i + 2 < a.wire.size(); ++i) {
        s = static_cast<std::uint8_t>(s + a.wire[i]);
        x = static_cast<std::uint8_t>(x ^ a.wire[i]);
    }
    FUZZ_CHECK(a.wire[a.wire.size() - 2] == s && a.wire.back() == x);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velmor::fuzz::Reader in(data, size);
    PanelConfig cfg;
    cfg.starter.version = kVersions[in.Byte() & 7];
    cfg.type = static_cast<std::uint8_t>(in.Byte() % 9);
    const std::uint8_t flags = in.Byte();
    const std::uint8_t b3 = in.Byte(), b4 = in.Byte(), b5 = in.Byte();
    const std::uint32_t stuckAt = static_cast<std::uint32_t>(in.U16()) * 8u;
    cfg.strictWrites = (flags & 1) != 0;
    if (flags & 2) {
        cfg.handshakeFault = 1;
        cfg.handshakeFaultCount = 1;
    }
    cfg.speedAnswer = static_cast<std::uint8_t>((flags >> 2) & 3);
    if (flags & 0x10) cfg.powerCut = {b3, b4 % 102 - 1};
    if (flags & 0x20) cfg.silentAfter = b3;
    if (flags & 0x40) cfg.refuse[b5] = 0x93;
    if (stuckAt != 0) cfg.stuck[stuckAt] = 0x00;

    Panel panel(cfg);
    std::int64_t now = 0;
    if (flags & 0x80) {
        PlaceUpdater(panel);
        panel.PowerOff(now);
        panel.PowerUp(now);
        now += static_cast<std::int64_t>(cfg.restartMs) * 1000 + 1;
        FUZZ_CHECK(panel.Mode(now) == PanelMode::Updater);
    }
    const std::vector<std::uint8_t> starterBefore(panel.flash.begin() + kStarterBase, panel.flash.end());
    const std::vector<std::uint8_t> flashBefore = panel.flash;

    std::optional<std::int64_t> answerEnd;
    const auto settle = [&] {
        if (answerEnd && *answerEnd <= now) {
            panel.AnswerSent(*answerEnd);
            answerEnd.reset();
        }
    };
    const auto wait = [&](std::int64_t us) {
        now += us;
        settle();
    };
    while (!in.Empty()) {
        const std::uint8_t ctl = in.Byte();
        if (ctl < 0x80) {
            for (std::size_t i = 0; i <= ctl && !in.Empty(); ++i) {
                wait(kByteUs);
                const PanelMode mode = panel.Mode(now);
                const auto answer = panel.Receive(in.Byte(), now);
                if (!answer) continue;
                FUZZ_CHECK(mode == PanelMode::Starter || mode == PanelMode::Updater);
                FUZZ_CHECK(!answerEnd);  // one answer at a time
                CheckAnswer(*answer);
                FUZZ_TRACE("answer %02X to opcode %02X (%zu bytes)\n", answer->wire[1],
                           answer->wire.size() > 4 ? answer->wire[2] : 0, answer->wire.size());
                answerEnd = now + static_cast<std::int64_t>(answer->busyMs) * 1000 +
                            static_cast<std::int64_t>(answer->wire.size()) * kByteUs;
            }
        } else if (ctl < 0xC0) {
            wait((ctl - 0x80) * 20000);
        } else if (ctl == 0xC0) {
            panel.PowerOff(now);
            answerEnd.reset();  // an answer under way is lost with the power
        } else if (ctl == 0xC1) {
            panel.PowerUp(now);
            answerEnd.reset();
        } else if (ctl == 0xC2) {
            panel.EnterStarter();
            answerEnd.reset();
        } else {
            wait((ctl - 0xC0) * 100000);
        }
        (void)panel.Cts(now);
        FUZZ_CHECK(panel.Baud(now) == 9600 || panel.Baud(now) == 57600 || panel.Baud(now) == 115200);
    }
    wait(10 * 1000 * 1000);

    FUZZ_CHECK(panel.flash.size() == kFlashSize);
    FUZZ_TRACE("mode %s, bad frames %llu, erases %llu, page writes %llu, cuts %zu, Starter updates %llu\n",
               ModeName(panel.Mode(now)), static_cast<unsigned long long>(panel.Stats().badFrames),
               static_cast<unsigned long long>(panel.Stats().erases),
               static_cast<unsigned long long>(panel.Stats().pageWrites), panel.PowerCuts().size(),
               static_cast<unsigned long long>(panel.Stats().starterUpdates));
    const PanelStats& stats = panel.Stats();
    const std::vector<PowerCutRecord>& cuts = panel.PowerCuts();
    const bool switchCut = std::any_of(cuts.begin(), cuts.end(), [](const PowerCutRecord& r) { return r.where == "Starter switch"; });
    // No request changes the Starter's own sector: only a switch does.
    if (stats.starterUpdates == 0 && !switchCut)
        FUZZ_CHECK(std::equal(starterBefore.begin(), starterBefore.end(), panel.flash.begin() + kStarterBase));
    // NOR flash: without an erase, bits only go from 1 to 0 (stuck bytes
    // aside, which the emulator sets as it likes).
    const bool eraseCut = std::any_of(cuts.begin(), cuts.end(), [](const PowerCutRecord& r) { return r.where == "sector erase"; });
    if (stats.erases == 0 && !eraseCut && stats.starterUpdates == 0 && !switchCut) {
        // Eight bytes at a time: this runs for every input.
        for (std::uint32_t a = 0; a < kFlashSize; a += 8) {
            std::uint64_t now8 = 0, before8 = 0;
            std::memcpy(&now8, &panel.flash[a], 8);
            std::memcpy(&before8, &flashBefore[a], 8);
            if ((now8 & ~before8) == 0) continue;
            for (std::uint32_t i = a; i < a + 8; ++i)
                if (cfg.stuck.count(i) == 0) FUZZ_CHECK((panel.flash[i] & ~flashBefore[i]) == 0);
        }
    }
    FUZZ_CHECK(stats.refusedWrites == 0 || cfg.strictWrites);
    return 0;
}

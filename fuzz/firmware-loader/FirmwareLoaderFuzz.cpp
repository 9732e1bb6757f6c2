// The firmware file loader: LoadFirmware on a file written from the input.
//
// A firmware file is half a megabyte of scrambled bytes with check fields;
// mutating it raw would only ever test the first check. So the input
// describes the file's plain contents, which the companion tools' encoder
// (tools/cax, written apart from the loader) scrambles; raw patches of the
// file, wrong sizes, a missing file and the stop flag are in reach too.
//
// Input:
//   byte 0   bits 0-1: the ST image kind (none, A, B, C); bit 2: start from
//            a blank image instead of a plausible program; bit 3: compute the
//            main check fields; bit 4: compute the ST check word; bit 5: the
//            stop flag goes up before block byte 1; bit 6: the file does not
//            exist; bit 7: the file size is off by byte 2 (signed, not 0)
//   byte 1   the block the stop flag goes up at
//   byte 2   the size change
//   byte 3-20  the identification text (0x12000-0x12010, then 0x12019)
// then patches: region (0: main image, 1: ST image, 2: the scrambled file),
// offset (3 bytes, modulo the region's size), length, bytes.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../common/FuzzSupport.h"
#include "CaxFile.h"
#include "firmware/Identification.h"
#include "firmware/Loader.h"

using namespace velmor;

namespace {

constexpr std::size_t kMainSection = 0x60000;

const cax::Contents& PlausibleProgram(int kind) {
    // One synthesized program per kind, made once: model codes 2, 4, 0x84,
    // 0x42 need no ST image, kind A, B and C.
    static std::array<cax::Contents, 4> cache;
    static std::array<bool, 4> made{};
    if (!made[kind]) {
        static constexpr int kModels[4] = {2, 4, 0x84, 0x42};
        cax::SynthParams p;
        p.model = kModels[kind];
        p.seed = static_cast<std::uint32_t>(7 + kind);
        cache[kind] = cax::Synthesize(p);
        cax::SetMainChecks(cache[kind].main);
        made[kind] = true;
    }
    return cache[kind];
}

// One file per process, in memory where the machine allows; removed at exit
// (a crash leaves it behind for a look).
const std::string& FilePath() {
    static const std::string* path = [] {
        const char* dir = std::getenv("TMPDIR");
        const std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (dir != nullptr ? dir : "/tmp");
        auto* p = new std::string(base + "/velmor-fuzz-loader-" + std::to_string(getpid()) + ".cax");
        std::atexit([] { std::remove(FilePath().c_str()); });
        return p;
    }();
    return *path;
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Reader in(data, size);
    const std::uint8_t flags = in.Byte();
    const int kindIndex = flags & 3;
    const auto kind = static_cast<cax::StKind>(kindIndex);
    const bool blank = (flags & 0x04) != 0;
    const bool mainChecks = (flags & 0x08) != 0;
    const bool stCheck = (flags & 0x10) != 0;
    const bool stopAt = (flags & 0x20) != 0;
    const bool missing = (flags & 0x40) != 0;
    const std::uint8_t stopBlock = in.Byte();
    const auto sizeChange = static_cast<std::int8_t>(in.Byte());
    const bool resized = (flags & 0x80) != 0 && sizeChange != 0;

    // Plain contents.
    const std::size_t stLength = cax::StLength(kind);
    // Buffers live across runs: fresh half-megabyte allocations would cost
    // more page faults than the load itself.
    static std::vector<std::uint8_t> main;
    static std::vector<std::uint8_t> st;
    if (blank) {
        main.assign(kMainSection, 0xFF);
        st.assign(stLength, 0xFF);
    } else {
        main = PlausibleProgram(kindIndex).main;
        st = PlausibleProgram(kindIndex).st;
        st.resize(stLength, 0xFF);
    }
    for (std::size_t i = 0; i < 17; ++i) main[kIdentAddress + i] = in.Byte();
    main[kIdentBetaAddress] = in.Byte();

    struct Patch {
        int region;
        std::uint32_t offset;
        std::string bytes;
    };
    std::vector<Patch> patches;
    bool filePatched = false;
    while (!in.Empty()) {
        Patch p;
        p.region = in.Byte() % 3;
        p.offset = in.U24();
        p.bytes = in.Bytes(in.Byte());
        filePatched = filePatched || p.region == 2;
        patches.push_back(std::move(p));
    }
    const auto apply = [](std::vector<std::uint8_t>& to, const Patch& p) {
        if (to.empty()) return;
        std::size_t at = p.offset % to.size();
        for (char c : p.bytes) to[at++ % to.size()] = static_cast<std::uint8_t>(c);
    };
    for (const Patch& p : patches) {
        if (p.region == 0) apply(main, p);
        if (p.region == 1) apply(st, p);
    }
    if (mainChecks) cax::SetMainChecks(main);
    if (stCheck && kind != cax::StKind::None) cax::SetStCheckWord(st, kind);

    // The file.
    std::string error;
    std::vector<std::uint8_t> file = cax::Encode(main, kind, st, error);
    FUZZ_CHECK(!file.empty());
    for (const Patch& p : patches)
        if (p.region == 2) apply(file, p);
    if (resized) file.resize(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(file.size()) + sizeChange), 0x5A);
    const std::string& path = FilePath();
    if (missing) {
        std::remove(path.c_str());
    } else if (!WriteFile(path, file)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::abort();
    }

    // The load.
    bool stop = false;
    LoadControl control(stop);
    int openFailures = 0, blocks = 0;
    control.openFailed = [&] { ++openFailures; };
    control.block = [&](std::int32_t done, std::int32_t total) {
        FUZZ_CHECK(done >= 0 && done < total && done % 512 == 0);
        if (stopAt && blocks == stopBlock) stop = true;
        ++blocks;
    };
    static Bytes mainBuffer, stBuffer;
    mainBuffer.assign(kImageSize, 0xFF);
    stBuffer.assign(kStImageSize, 0xFF);
    FirmwareImage image(std::move(mainBuffer), std::move(stBuffer));
    struct GiveBack {
        FirmwareImage& image;
        ~GiveBack() {
            mainBuffer = std::move(image.main);
            stBuffer = std::move(image.st);
        }
    } giveBack{image};
    const LoadFault fault = LoadFirmware(path, image, control);
    FUZZ_TRACE("fault %d kind %d type %u version '%s' text '%s'\n", static_cast<int>(fault),
               static_cast<int>(image.kind), image.panelType, image.programVersion.c_str(), image.programText.c_str());

    FUZZ_CHECK(image.main.size() == kImageSize && image.st.size() == kStImageSize);
    // The bytes above the main section are never touched.
    static const std::vector<std::uint8_t> kErased(kImageSize - kMainSection, 0xFF);
    FUZZ_CHECK(std::equal(kErased.begin(), kErased.end(), image.main.begin() + kMainSection));
    if (missing) {
        FUZZ_CHECK(fault == LoadFault::NotOpened && openFailures == 4);
        return 0;
    }
    FUZZ_CHECK(fault != LoadFault::NotOpened && fault != LoadFault::NotReopened && openFailures == 0);
    if (resized) {
        FUZZ_CHECK(fault == LoadFault::WrongSize);
        return 0;
    }
    FUZZ_CHECK(fault != LoadFault::WrongSize);
    FUZZ_CHECK(static_cast<int>(image.kind) == kindIndex);
    if (fault == LoadFault::Stopped) FUZZ_CHECK(stopAt);

    // A file the encoder made from contents with sound check fields is never
    // taken for a damaged one, and what the loader gives back is what went in.
    const bool sound = !filePatched && !stop && cax::MainChecksOk(main) &&
                       (kind == cax::StKind::None || cax::StCheckOk(st, kind));
    if (sound)
        FUZZ_CHECK(fault != LoadFault::MainImage && fault != LoadFault::RunningKey && fault != LoadFault::StImage);
    if (!filePatched && (fault == LoadFault::None || fault == LoadFault::UnknownMarker || fault == LoadFault::NoPanel ||
                         fault == LoadFault::KindMismatch)) {
        FUZZ_CHECK(std::equal(main.begin(), main.end(), image.main.begin()));
        FUZZ_CHECK(std::equal(st.begin(), st.end(), image.st.begin()));
    }
    if (fault == LoadFault::None) {
        FUZZ_CHECK(image.panelType <= 8);
        FUZZ_CHECK(image.programVersion.size() == 14);
        FUZZ_CHECK(image.programText.size() <= 255);
    }
    return 0;
}

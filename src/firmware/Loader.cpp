#include "firmware/Loader.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "firmware/CheckValues.h"
#include "firmware/FileStream.h"
#include "firmware/Identification.h"
#include "firmware/Image.h"
#include "firmware/ScrambleTables.h"
#include "firmware/TSMFileStream.h"
#include "base/Texts.h"
#include "platform/FileSystem.h"

namespace velmor {

namespace {

constexpr std::int32_t kMainImageSize = 393212;  // 0x5FFFC
constexpr std::int64_t kMainSection = 0x60000;   // image and its three check fields
constexpr std::int32_t kBlockSize = 512;
constexpr int kOpenAttempts = 4;

// The size of a firmware file decides which ST image it carries.
bool KindFromSize(std::int64_t size, StKind& kind) {
    switch (size) {
        case 0x60000: kind = StKind::None; return true;
        case 0x6F004: kind = StKind::A; return true;
        case 0x7F604: kind = StKind::B; return true;
        case 0x67604: kind = StKind::C; return true;
        default: return false;
    }
}

// The ST image kind a panel type (mapped model code) needs; false for codes
// that name no panel.
bool KindForPanelType(std::uint8_t type, StKind& kind) {
    if (type <= 3) kind = StKind::None;
    else if (type == 4) kind = StKind::A;
    else if (type == 5) kind = StKind::B;
    else if (type <= 8) kind = StKind::C;
    else return false;
    return true;
}

// Opens a file for reading, with up to four attempts (another program may
// still hold the file); the caller pauses after each failed one. Only a
// regular file opens (platform/FileSystem.h).
template <class Stream>
std::unique_ptr<Stream> OpenForReading(const std::string& name, const LoadControl& control) {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        const RegularFile file(name);
        if (file.Regular()) {
            auto s = std::make_unique<Stream>(file.OpenName(), FileStream::fmOpenRead);
            if (s->IsOpen()) return s;
        }
        if (control.openFailed) control.openFailed();
    }
    return nullptr;
}

// Reads the main image through the descrambling stream into the image buffer
// and checks it against its three check fields.
LoadFault CheckMainImage(TSMFileStream& stream, Bytes& image, const LoadControl& control) {
    bool ok = true;
    CheckValues v;
    std::array<std::uint8_t, kBlockSize> block{};
    std::int32_t remaining = kMainImageSize;
    do {
        const std::int32_t done = kMainImageSize - remaining;
        if (control.block) control.block(done, kMainImageSize);
        const std::int32_t n = std::min(remaining, kBlockSize);
        const std::int32_t got = stream.Read(block.data(), n);
        if (got != n) ok = false;
        ImageStore(image, static_cast<std::uint32_t>(done), block.data(), static_cast<std::uint16_t>(got));
        v.Add(block.data(), static_cast<std::size_t>(got));
        remaining -= n;
    } while (remaining > 0 && !control.stop);
    const bool stopped = control.stop;

    std::uint8_t sum[2] = {0, 0}, x = 0, y = 0;
    const std::int32_t gotSum = stream.Read(sum, 2);
    ImageStore(image, 0x5FFFC, sum, static_cast<std::uint16_t>(gotSum));
    const std::int32_t gotX = stream.Read(&x, 1);
    ImageStore(image, 0x5FFFE, &x, static_cast<std::uint16_t>(gotX));
    const std::int32_t gotY = stream.Read(&y, 1);
    ImageStore(image, 0x5FFFF, &y, static_cast<std::uint16_t>(gotY));
    if (stopped) return LoadFault::Stopped;
    if (gotSum != 2 || gotX != 1 || gotY != 1) return LoadFault::MainImage;
    const std::uint16_t s = static_cast<std::uint16_t>(sum[0] | (sum[1] << 8));
    return ok && s == v.S && x == v.X && y == v.Y ? LoadFault::None : LoadFault::MainImage;
}

// Descrambles the ST image (running key) from the plain stream into the ST
// image buffer and checks the running-key value and the ST image check word.
LoadFault LoadStImage(FileStream& stream, StKind kind, Bytes& st) {
    const StKindLayout* layout = LayoutOf(kind);
    if (layout == nullptr) return LoadFault::StImage;
    const std::uint32_t length = layout->length;
    if (stream.Seek(kMainSection, FileStream::Origin::Beginning) != kMainSection) return LoadFault::RunningKey;
    std::vector<std::uint8_t> raw(length);
    const bool complete = stream.Read(raw.data(), static_cast<std::int32_t>(length)) ==
                          static_cast<std::int32_t>(length);
    std::uint32_t k1 = scramble::kRunningKeyK1;
    std::uint32_t k2 = scramble::kRunningKeyK2;
    const std::size_t room = std::min<std::size_t>(length, st.size());
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::uint8_t c = raw[i];
        const std::uint8_t d = static_cast<std::uint8_t>(c ^ (k1 & 0xFF));
        if (i < room) st[i] = d;
        k2 += d;
        RotateLong(k2);
        k1 += k2;
        RotateLong(k1);
        k1 += i;
        RotateLong(k1);
        k1 += c;
        RotateLong(k1);
    }
    std::uint8_t tail[4] = {0, 0, 0, 0};
    const bool tailRead = stream.Read(tail, 4) == 4;
    stream.Close();
    const std::uint32_t value = static_cast<std::uint32_t>(tail[0]) | (static_cast<std::uint32_t>(tail[1]) << 8) |
                                (static_cast<std::uint32_t>(tail[2]) << 16) |
                                (static_cast<std::uint32_t>(tail[3]) << 24);
    if (!complete || !tailRead || value != k2) return LoadFault::RunningKey;
    return StImageCheck(st.data(), st.size(), kind) ? LoadFault::None : LoadFault::StImage;
}

}  // namespace

const char* RefusingCheck(LoadFault fault) {
    switch (fault) {
        case LoadFault::None: return nullptr;
        case LoadFault::NotOpened:
        case LoadFault::NotReopened: return "not found";
        case LoadFault::WrongSize: return "size";
        case LoadFault::MainImage: return "image check";
        case LoadFault::Stopped: return "stopped";
        case LoadFault::RunningKey: return "running key";
        case LoadFault::StImage: return "st image";
        case LoadFault::UnknownMarker: return "edition marker";
        case LoadFault::NoPanel:
        case LoadFault::KindMismatch: return "model";
    }
    return nullptr;
}

LoadFault LoadFirmware(const std::string& path, FirmwareImage& image, const LoadControl& control) {
    if (image.main.size() < kImageSize) image.main.resize(kImageSize, 0xFF);
    if (image.st.size() < kStImageSize) image.st.resize(kStImageSize, 0xFF);

    auto stream = OpenForReading<TSMFileStream>(path, control);
    if (!stream) return LoadFault::NotOpened;
    if (control.opened) control.opened();

    image.kind = StKind::None;
    if (!KindFromSize(stream->Size(), image.kind)) return LoadFault::WrongSize;

    const LoadFault main = CheckMainImage(*stream, image.main, control);
    if (main != LoadFault::None) return main;
    stream.reset();

    if (image.kind != StKind::None) {
        auto plain = OpenForReading<FileStream>(path, control);
        if (!plain) return LoadFault::NotReopened;
        const LoadFault st = LoadStImage(*plain, image.kind, image.st);
        if (st != LoadFault::None) return st;
    }

    const Identification id = DecodeIdentification(IdentTextFromImage(image.main.data()), image.blg);
    image.isOrvik = id.orvik;
    if (!id.recognised) return LoadFault::UnknownMarker;
    StKind needed = StKind::None;
    if (!KindForPanelType(id.model, needed)) return LoadFault::NoPanel;
    image.panelType = id.model;
    if (needed != image.kind) return LoadFault::KindMismatch;

    image.programVersion = ProgramVersion(id);
    image.languageCode = id.language;
    image.programText = ProgramText(id, image.blg);
    return LoadFault::None;
}

}  // namespace velmor

#pragma once
// The firmware file loader: a .cax file into the main image, the ST image and
// what its identification block says, or the reason it is no CORVANT program
// file. It shows nothing and decides nothing about versions or editions: the
// session's file check does that with the result.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "firmware/FileState.h"
#include "firmware/StImage.h"

namespace velmor {

// Why a file was not loaded.
enum class LoadFault {
    None,
    NotOpened,     // the file did not open (four attempts)
    NotReopened,   // it opened for the main image, but not again for the ST image
    WrongSize,     // its size is none of a firmware file's
    MainImage,     // a read fell short or the main image fails its check fields
    Stopped,       // the stop flag ended the reading of the main image
    RunningKey,    // the ST image's running-key check value is not the one its bytes give
    StImage,       // the ST image fails its check word (the ST image check)
    UnknownMarker, // the identification block carries no known edition marker
    NoPanel,       // the identification block names no panel type
    KindMismatch,  // the panel type needs another kind of ST image
};

// The check that refused a file, in the words the run's record uses: "not
// found", "size", "image check" (a read that fell short as well), "stopped",
// "running key", "st image", "edition marker", "model" (no panel type, or
// one that needs another kind of ST image); nullptr for None.
const char* RefusingCheck(LoadFault fault);

// A firmware image and what the file says of itself. Which fields a fault
// leaves valid is said field by field.
struct FirmwareImage {
    FirmwareImage() : main(kImageSize, 0xFF), st(kStImageSize, 0xFF) {}
    // Loads into buffers the caller already has (their other bytes stay).
    FirmwareImage(Bytes mainBuffer, Bytes stBuffer) : main(std::move(mainBuffer)), st(std::move(stBuffer)) {}

    // 0x00000-0x5FFFF from the file (image, sum, xor and add-and-swap bytes);
    // the bytes above are not touched. After MainImage or Stopped it holds
    // what was read.
    Bytes main;
    // The ST image, as many bytes as its kind's layout; with StImage the
    // check word holds the value the bytes give.
    Bytes st;

    // From the file size; None for a file without ST image (and WrongSize).
    // Valid for every fault but NotOpened.
    StKind kind = StKind::None;

    // From the identification block; valid with None, UnknownMarker (both
    // false), NoPanel, KindMismatch.
    bool isOrvik = false;
    bool blg = false;  // the BLG marker
    // Valid with None and KindMismatch: the panel type code 0-8.
    std::uint8_t panelType = 0;
    // Valid with None only.
    std::string programVersion;  // 14 characters
    std::string programText;
    std::uint8_t languageCode = 0;
};

// What the loader asks of its caller while it works. Every hook may be left
// empty.
struct LoadControl {
    explicit LoadControl(const bool& stopFlag) : stop(stopFlag) {}

    // Read after every block of the main image: set, the load ends Stopped.
    const bool& stop;
    // After each failed attempt to open the file (another program may still
    // hold it): the caller pauses here.
    std::function<void()> openFailed;
    // The file opened: its check begins.
    std::function<void()> opened;
    // Before every block of the main image: bytes done of the total.
    std::function<void(std::int32_t done, std::int32_t total)> block;
};

// Loads and checks the firmware file at `path` into `image`. Buffers shorter
// than kImageSize / kStImageSize are first extended with 0xFF.
LoadFault LoadFirmware(const std::string& path, FirmwareImage& image, const LoadControl& control);

}  // namespace velmor

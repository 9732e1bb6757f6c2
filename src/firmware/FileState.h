#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace velmor {

constexpr std::size_t kImageSize = 0x80000;     // firmware image buffer, 512 KiB
constexpr std::size_t kStImageSize = 128512;    // ST image buffer

using Bytes = std::vector<std::uint8_t>;

// What the firmware file check leaves behind.
struct FileState {
    std::string selectedFileName;   // the file the next session loads
    bool stKindA = false, stKindB = false, stKindC = false;
    std::uint8_t panelType = 0;     // file panel type code 0-8
    std::string programVersion;     // 14 characters
    std::string programText;
    std::uint8_t languageCode = 0;
    bool isOrvik = false;
};

}  // namespace velmor

#pragma once
// Copies into / out of the firmware image buffer. Offsets outside the buffer
// are clipped: nothing is written or read past its end.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "firmware/FileState.h"

namespace velmor {

inline void ImageStore(Bytes& image, std::uint32_t offset, const std::uint8_t* src, std::uint16_t count) {
    if (offset >= image.size()) return;
    const std::size_t n = std::min<std::size_t>(count, image.size() - offset);
    std::memcpy(image.data() + offset, src, n);
}

inline void ImageFetch(const Bytes& image, std::uint32_t offset, std::uint8_t* dst, std::uint16_t count) {
    if (offset >= image.size()) return;
    const std::size_t n = std::min<std::size_t>(count, image.size() - offset);
    std::memcpy(dst, image.data() + offset, n);
}

}  // namespace velmor

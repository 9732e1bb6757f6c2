#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace velmor {

// Writes an 8-bit RGB PNG from 0x00RRGGBB pixels, row by row from the top.
// The picture data is deflate in stored (uncompressed) blocks: no library,
// any viewer reads it. False when the file cannot be written.
bool WritePng(const std::string& path, int width, int height, const std::vector<std::uint32_t>& pixels);

}  // namespace velmor

#pragma once
// TSMFileStream: a read stream over a scrambled firmware file that hands out
// the plain bytes. Every byte read goes through the substitution table, then
// key A is subtracted and key B is combined by exclusive or; the byte at file
// position p always uses key A[p mod 29] and key B[p mod 227].
#include <cstdint>
#include <string>

#include "firmware/FileStream.h"

namespace velmor {

class TSMFileStream : public FileStream {
public:
    // Opens the file; start offset and both key positions 0. IsOpen() tells
    // whether the open succeeded.
    TSMFileStream(const std::string& fileName, std::uint16_t mode);

    // Reads and descrambles in place; the key positions carry over to the
    // next Read.
    std::int32_t Read(void* buffer, std::int32_t count) override;
    // Writes the bytes unchanged (no scrambling on writing).
    std::int32_t Write(const void* buffer, std::int32_t count) override;
    // Seeks to offset from the start of the file and puts both key positions
    // in step with it. The inherited Seek leaves the key positions alone.
    // The new position, -1 on failure (then nothing changes).
    virtual std::int64_t SetPosition(std::int32_t offset);

    std::uint16_t KeyPositionA() const { return posA_; }
    std::uint16_t KeyPositionB() const { return posB_; }

private:
    std::int32_t startOffset_ = 0;
    std::uint16_t posA_ = 0;  // 0..28
    std::uint16_t posB_ = 0;  // 0..226
};

}  // namespace velmor

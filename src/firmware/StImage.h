#pragma once
// The ST microcontroller's program image carried by a firmware file: the
// three kinds, where each keeps its check word, version record and FSK bytes,
// and the ST image check.
#include <cstddef>
#include <cstdint>

namespace velmor {

struct FileState;

enum class StKind { None, A, B, C };

struct StKindLayout {
    std::uint32_t length;         // bytes of the image in the file
    std::uint32_t stStart;        // ST address of image index 0
    std::uint32_t checkWord;      // index of the check word (low byte, then high byte)
    std::uint32_t checkSkipFrom;  // covered indices: 0..checkEnd-1 except checkSkipFrom..+1
    std::uint32_t checkEnd;
    std::uint32_t versionRecord;  // index of the 7-byte version record
    bool hasFsk;
    std::uint32_t fskPlus;        // index of the +FSK value (the -FSK value follows)
    std::uint8_t blank;           // value of an erased ST byte
};

// Layout of a kind; nullptr for StKind::None.
const StKindLayout* LayoutOf(StKind kind);

// The kind whose flag is set in the file state (A before B before C).
StKind StKindOf(const FileState& file);
// Sets the file state's flag of the kind and clears the others.
void SetStKind(FileState& file, StKind kind);

// The check word value over the covered bytes of `st` (which holds at least
// the kind's length): V starts at 0; for each covered byte V = V + byte, then
// V rotated left by one bit within 16 bits.
std::uint16_t StCheckValue(const std::uint8_t* st, StKind kind);

// The ST image check: true when the check word holds the value; otherwise the
// value is written into the check word and the result is false. With no kind
// the check fails and changes nothing.
bool StImageCheck(std::uint8_t* st, std::size_t size, StKind kind);

}  // namespace velmor

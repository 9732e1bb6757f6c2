/*
 * Builds the ST requests and turns version bytes and data blocks into comparable values; nothing
 * is sent from here. Each request starts with its opcode, from which STCommand derives the
 * expected answer, followed by any address or payload, and carries its own time limit and answer
 * length. Replies and stored records pack the version differently, but both come out in the one
 * text shape that StVersionWellFormed tests.
 */
#include "session/StProgram.h"

#include "protocol/Patterns.h"

namespace velmor {

namespace {

// There is no range check: a nibble of 10 gives ':', which StVersionWellFormed then rejects.
char Digit(unsigned n) { return static_cast<char>('0' + n); }

void PutNibbles(std::string& t, std::uint8_t b) {
    t += Digit(b >> 4u);
    t += Digit(b & 15u);
}

}  // namespace

std::string StVersionFromReply(const std::vector<std::uint8_t>& reply) {
    // Positions count from 1, and bytes beyond the end of a short reply read as 0 instead of
    // running past the vector.
    auto r = [&reply](std::size_t k) -> std::uint8_t { return k <= reply.size() ? reply[k - 1] : 0; };  // r1..r8
    std::string t;
    t += Digit(r(2) & 15u);
    t += '.';
    PutNibbles(t, r(3));
    t += ' ';
    PutNibbles(t, r(4));
    PutNibbles(t, r(5));
    t += '-';
    PutNibbles(t, r(6));
    t += '-';
    PutNibbles(t, r(7));
    return t;
}

// Needs seven readable bytes: the first three hold one digit each, the rest two. {1, 0, 8, 0x12,
// 0x34, 0x56, 0x78} gives "1.08 1234-56-78".
std::string StVersionFromRecord(const std::uint8_t* record) {
    std::string t;
    t += Digit(record[0]);
    t += '.';
    t += Digit(record[1]);
    t += Digit(record[2]);
    t += ' ';
    PutNibbles(t, record[3]);
    PutNibbles(t, record[4]);
    t += '-';
    PutNibbles(t, record[5]);
    t += '-';
    PutNibbles(t, record[6]);
    return t;
}

bool StVersionWellFormed(const std::string& text) {
    constexpr const char* kShape = "0.00 0000-00-00";  // '0': a digit
    if (text.size() != 15) return false;
    for (std::size_t i = 0; i < 15; ++i) {
        const char c = text[i];
        if (kShape[i] == '0' ? (c < '0' || c > '9') : c != kShape[i]) return false;
    }
    return true;
}

std::uint16_t StBlockChecksum(const std::uint8_t* data, std::size_t count) {
    std::uint16_t v = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The inner cast wraps the byte sum at 256 before it is added, and the rotation makes the
        // result depend on byte order. Bytes 0xF3, 0x00 give 0x00FF after the first round and
        // 0x02E7 after the second; no bytes give 0.
        v = static_cast<std::uint16_t>(v + static_cast<std::uint8_t>(data[i] + 13));
        v = static_cast<std::uint16_t>((v << 1) | (v >> 15));
        v = static_cast<std::uint16_t>(v ^ 0x00FF);
    }
    return v;
}

std::size_t StAddressBytes(StKind kind) { return kind == StKind::A ? 2 : 3; }

// Byte order depends on the kind: 0x012345 goes out as 45 23 for kind A, dropping the upper bits,
// and as 01 23 45 otherwise.
void PutStAddress(std::vector<std::uint8_t>& command, StKind kind, std::uint32_t address) {
    if (kind == StKind::A) {
        command.push_back(static_cast<std::uint8_t>(address));
        command.push_back(static_cast<std::uint8_t>(address >> 8));
        return;
    }
    command.push_back(static_cast<std::uint8_t>(address >> 16));
    command.push_back(static_cast<std::uint8_t>(address >> 8));
    command.push_back(static_cast<std::uint8_t>(address));
}

namespace st {

namespace {
// Opcode and address bytes, the answer of `answerCount` bytes in a second.
StRequest AtAddress(std::uint8_t opcode, StKind kind, std::uint32_t address, std::size_t answerCount) {
    // The answer length is narrowed to one byte, so a caller's total must not exceed 255.
    StRequest r{{opcode}, 1, static_cast<std::uint8_t>(answerCount)};
    PutStAddress(r.data, kind, address);
    return r;
}
}  // namespace

StRequest StarterVersion() { return {{kStarterVersion}, 1, 8}; }

StRequest ProgramVersion() { return {{kProgramVersion}, 1, 8}; }

StRequest Read(StKind kind, std::uint32_t address) {
    return AtAddress(kRead, kind, address, 1 + StAddressBytes(kind) + kStBlock);
}

StRequest Checksum(StKind kind, std::uint32_t address) { return AtAddress(kChecksum, kind, address, 3); }

StRequest OptionRead(std::size_t optionCount) {
    return {{kOptionRead}, 1, static_cast<std::uint8_t>(2 + optionCount)};
}

StRequest Protection(std::uint8_t value) { return {{kProtection, value}, 1, 1}; }

StRequest OptionWrite(std::uint8_t opcode, const std::uint8_t* options, std::size_t count) {
    StRequest r{{opcode}, 1, 1};
    r.data.insert(r.data.end(), options, options + count);
    return r;
}

StRequest Unlock() {
    StRequest r{{kUnlock}, 1, 2};
    r.data.insert(r.data.end(), patterns::kStUnlock.begin(), patterns::kStUnlock.end());
    return r;
}

StRequest WriteAccess(bool on) { return {{kWriteAccess, static_cast<std::uint8_t>(on ? 0xFF : 0x00)}, 1, 1}; }

// Erase gets 60 seconds, against 1 or 3 for the other requests, and asks for progress.
StRequest Erase(std::uint8_t protection) { return {{kErase, protection}, 60, 2, true}; }

StRequest BlankCheck() { return {{kBlankCheck}, 3, 2}; }

StRequest Program(StKind kind, std::uint32_t address, const std::uint8_t* block) {
    // The block follows the address, and `block` must point to at least kStBlock readable bytes.
    StRequest r = AtAddress(kProgram, kind, address, 2);
    r.data.insert(r.data.end(), block, block + kStBlock);
    return r;
}

}  // namespace st

}  // namespace velmor

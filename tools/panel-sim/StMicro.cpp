/*
 * Emulates the ST's flash, option bytes and boot loader commands. The kind selects a StLayout,
 * which sizes the flash and sets the address format, the erased value and the program area for
 * every command. Execute checks a command's length before it reads the arguments, then answers
 * from the flash or changes it. An update has to open the programming mode, for kind A also switch
 * write access on, then erase and program. Whatever changes the flash calls ApplyStuck afterwards,
 * so that defective cells keep their value.
 */
#include "StMicro.h"

#include <algorithm>
#include <cstring>

namespace panelsim {

namespace {
constexpr std::uint8_t kNack = 0x7F;  // the ST starter did not take the command
}

StKind StKindForType(std::uint8_t panelType) {
    switch (panelType) {
    case 4: return StKind::A;
    case 5: return StKind::B;
    case 6:
    case 7:
    case 8: return StKind::C;
    default: return StKind::None;
    }
}

const char* StKindName(StKind k) {
    switch (k) {
    case StKind::A: return "A";
    case StKind::B: return "B";
    case StKind::C: return "C";
    default: return "none";
    }
}

const StLayout& LayoutOf(StKind k) {
    // The flash size of 0 gives kind None an empty flash, which is why the methods that index the
    // flash leave early for it.
    static const StLayout none{};
    // Kind A's image is longer than its program area: the image fills 0x1000-0xFFFF, but erase,
    // blank check and programming stop at 0xEFFF. In B and C both end with the flash. The version
    // record and the FSK values lie inside the program area, so an erase wipes them too.
    static const StLayout a{0x1000, 0xF000, 0xE000, 0xEFB0, 0xEF84, 2, 0xFF, 0, 0x10000};
    static const StLayout b{0x8A00, 0x1F600, 0x1F600, 0x27FD0, 0x27FA4, 3, 0x00, 14, 0x28000};
    static const StLayout c{0x8A00, 0x7600, 0x7600, 0xFFD0, 0, 3, 0x00, 6, 0x10000};
    switch (k) {
    case StKind::A: return a;
    case StKind::B: return b;
    case StKind::C: return c;
    default: return none;
    }
}

std::uint16_t StBlockChecksum(const std::uint8_t* data, std::size_t count) {
    std::uint16_t v = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The inner cast drops the carry of b + 13 before the 16-bit sum: 0xF8 adds 0x05, not
        // 0x105. From V = 0, a byte 0x00 gives 0x000D, rotated 0x001A, xored 0x00E5.
        v = static_cast<std::uint16_t>(v + static_cast<std::uint8_t>(data[i] + 13));
        v = static_cast<std::uint16_t>((v << 1) | (v >> 15));
        v ^= 0x00FF;
    }
    return v;
}

StMicro::StMicro(StKind kind, const StConfig& cfg) : kind_(kind), cfg_(cfg) {
    const StLayout& l = Layout();
    flash.assign(l.flashSize, l.blank);
    if (kind_ == StKind::None) return;
    // The ST starter below the program area: opaque code.
    std::uint32_t x = 0x57A27E57u;
    // The generator has a fixed seed, so the bytes are the same in each run. It takes bits 16-23
    // because the low bits of such a generator repeat after short periods.
    for (std::uint32_t i = 0; i < l.start; ++i) {
        x = x * 1103515245u + 12345u;
        flash[i] = static_cast<std::uint8_t>(x >> 16);
    }
    // A program that carries a version record and its FSK values.
    std::memcpy(&flash[l.version], cfg_.programVersion.data(), 7);
    if (l.fsk) {
        flash[l.fsk] = cfg_.fskPlus;
        flash[l.fsk + 1] = cfg_.fskMinus;
    }
    ApplyStuck();
    // Read after the stuck bytes are applied, so a stuck FSK cell counts with the value that the
    // flash really shows.
    fskAtStart = Fsk();
}

void StMicro::ApplyStuck() {
    for (const auto& [a, v] : cfg_.stuck)
        if (a < flash.size()) flash[a] = v;
}

std::array<std::uint8_t, 2> StMicro::Fsk() const {
    const StLayout& l = Layout();
    if (!l.fsk) return {0, 0};
    return {flash[l.fsk], flash[l.fsk + 1]};
}

bool ParseStVersion(const std::string& t, std::array<std::uint8_t, 7>& out) {
    // D.DD DDDD-DD-DD
    if (t.size() != 15 || t[1] != '.' || t[4] != ' ' || t[9] != '-' || t[12] != '-') return false;
    auto nib = [&](std::size_t i, int& v) {
        const char c = t[i];
        // The characters from "0" to "?" are consecutive in ASCII, so ":" gives 10 and "?" gives
        // 15.
        if (c >= '0' && c <= '?') v = c - '0';
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else return false;
        return true;
    };
    // Positions of the digits, with the separators left out. "1.05 2021-03-04" becomes 1, 0, 5,
    // 0x20, 0x21, 0x03, 0x04; `out` is set only after all eleven digits are read.
    const std::size_t pos[] = {0, 2, 3, 5, 6, 7, 8, 10, 11, 13, 14};
    int n[11];
    for (int i = 0; i < 11; ++i)
        if (!nib(pos[i], n[i])) return false;
    out = {static_cast<std::uint8_t>(n[0]),
           static_cast<std::uint8_t>(n[1]),
           static_cast<std::uint8_t>(n[2]),
           static_cast<std::uint8_t>(n[3] << 4 | n[4]),
           static_cast<std::uint8_t>(n[5] << 4 | n[6]),
           static_cast<std::uint8_t>(n[7] << 4 | n[8]),
           static_cast<std::uint8_t>(n[9] << 4 | n[10])};
    return true;
}

std::uint32_t StMicro::Address(const std::uint8_t* p) const {
    // The bytes A4 EF mean 0xEFA4 for kind A, and 02 7F A4 mean 0x27FA4 for B and C. The caller
    // has to make sure that all address bytes are there.
    if (Layout().addressBytes == 2) return static_cast<std::uint32_t>(p[0] | (p[1] << 8));
    return static_cast<std::uint32_t>((p[0] << 16) | (p[1] << 8) | p[2]);
}

void StMicro::LoadImage(const std::vector<std::uint8_t>& image) {
    const StLayout& l = Layout();
    if (kind_ == StKind::None) return;
    // A longer image is cut, and a shorter one leaves the rest of the flash as it was. This path
    // needs no open programming mode, and unlike commands that change the flash it renews
    // fskAtStart.
    const std::size_t n = std::min<std::size_t>(image.size(), l.imageLength);
    std::copy(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(n), flash.begin() + l.start);
    ApplyStuck();
    fskAtStart = Fsk();
}

std::vector<std::uint8_t> StMicro::Image() const {
    const StLayout& l = Layout();
    if (kind_ == StKind::None) return {};
    return {flash.begin() + l.start, flash.begin() + l.start + l.imageLength};
}

std::vector<std::uint8_t> StMicro::Execute(const std::uint8_t* cmd, std::size_t n, std::uint32_t& busyMs) {
    // Only a successful erase sets another time. Refused commands take this 1 ms and are counted
    // as well.
    busyMs = 1;
    ++commands;
    const StLayout& l = Layout();
    if (n == 0 || kind_ == StKind::None) return {kNack, 0};
    const std::uint8_t op = cmd[0];
    const std::size_t ab = static_cast<std::size_t>(l.addressBytes);
    auto nack = [&] { return std::vector<std::uint8_t>{kNack, op}; };
    auto version = [](std::uint8_t answer, const std::uint8_t* rec) {
        // The two minor digits are packed into one byte: the record 1, 0, 5 is sent as 0x01, 0x05.
        return std::vector<std::uint8_t>{answer, rec[0], static_cast<std::uint8_t>((rec[1] << 4) | (rec[2] & 15)),
                                         rec[3], rec[4], rec[5], rec[6], 0x00};
    };
    // An address has at most 24 bits, so adding the length cannot overflow 32 bits.
    auto inFlash = [&](std::uint32_t a, std::uint32_t len) { return a + len <= l.flashSize; };
    auto inProgram = [&](std::uint32_t a, std::uint32_t len) {
        return a >= l.start && a + len <= l.start + l.length;
    };

    switch (op) {
    case 0x16:  // ST starter version
        if (n != 1) return nack();
        return version(0x26, cfg_.starterVersion.data());
    case 0x18:  // version of the program in the ST flash
        if (n != 1) return nack();
        // Taken from the flash each time, so after an erase it answers with blank bytes, and after
        // programming with the new record.
        return version(0x28, &flash[l.version]);
    case 0x19: {  // read 128 bytes
        // The tool's FSK read of kind B (0x27FA0) runs 32 bytes past the end
        // of the flash: there is no memory there and it reads as 0xFF.
        if (n != 1 + ab) return nack();
        const std::uint32_t a = Address(cmd + 1);
        // Only the first byte has to lie in the flash; the loop below fills in what is past the
        // end. The checksum command 0x15 has no such filling and needs all 128 bytes inside.
        if (!inFlash(a, 1)) return nack();
        std::vector<std::uint8_t> r;
        r.reserve(1 + ab + 128);
        r.push_back(0x29);
        for (std::size_t i = 0; i < ab; ++i) r.push_back(cmd[1 + i]);
        for (std::uint32_t i = 0; i < 128; ++i) r.push_back(a + i < l.flashSize ? flash[a + i] : 0xFF);
        return r;
    }
    case 0x15: {  // block checksum of 128 bytes
        if (n != 1 + ab) return nack();
        const std::uint32_t a = Address(cmd + 1);
        if (!inFlash(a, 128)) return nack();
        const std::uint16_t v = StBlockChecksum(&flash[a], 128);
        return {0x25, static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    }
    case 0x17:  // open the programming mode
        if (n != 5) return nack();
        // A wrong value also closes a mode that was open. The command is still answered with 0x27,
        // and only the second byte shows the refusal.
        unlocked_ = std::equal(cfg_.unlock.begin(), cfg_.unlock.end(), cmd + 1);
        return {0x27, static_cast<std::uint8_t>(unlocked_ ? 0x00 : 0x01)};
    case 0x1A:  // kind A: write access of the program area on (0xFF) / off (0x00)
        if (kind_ != StKind::A || n != 2 || !unlocked_ || (cmd[1] != 0xFF && cmd[1] != 0x00)) return nack();
        writeAccess_ = cmd[1] == 0xFF;
        return {0x2A};
    case 0x1D: {  // read the option bytes
        if (n != 1) return nack();
        std::vector<std::uint8_t> r;
        r.reserve(2 + options.size());
        r.push_back(0x2D);
        r.push_back(protection);
        // The reply has 2 bytes for kind A, 16 for B and 8 for C.
        for (int i = 0; i < l.optionCount; ++i) r.push_back(options[static_cast<std::size_t>(i)]);
        return r;
    }
    case 0x1C:  // read-out protection
        if (n != 2 || !unlocked_ || kind_ == StKind::A) return nack();
        // The value is kept and comes back in the answer to 0x1D.
        protection = cmd[1];
        return {0x2C};
    case 0x1B:  // kind B options
    case 0x1F:  // kind C options
        if (!unlocked_ || (op == 0x1B ? kind_ != StKind::B : kind_ != StKind::C) ||
            n != 1 + static_cast<std::size_t>(l.optionCount))
            return nack();
        // With optionsStuck the answer is the same as for a real write, so the host finds the
        // fault only by reading the options back with 0x1D.
        if (!cfg_.optionsStuck) std::copy(cmd + 1, cmd + n, options.begin());
        return {static_cast<std::uint8_t>(op + 0x10)};
    case 0x12:  // erase the program area
        // A wrong length or confirmation byte is a NACK, while a closed mode gets the normal
        // answer byte with status 1.
        if (n != 2 || cmd[1] != 0xAA) return nack();
        // Kind A's program area is written only with write access on.
        if (!unlocked_ || (kind_ == StKind::A && !writeAccess_)) return {0x22, 0x01};
        std::fill(flash.begin() + l.start, flash.begin() + l.start + l.length, l.blank);
        ApplyStuck();
        busyMs = cfg_.eraseMs;
        return {0x22, 0x00};
    case 0x13: {  // blank check
        if (n != 1) return nack();
        // One stuck cell with another value than the erased one is enough for status 1, even
        // straight after an erase.
        const bool blank = std::all_of(flash.begin() + l.start, flash.begin() + l.start + l.length,
                                       [&](std::uint8_t b) { return b == l.blank; });
        return {0x23, static_cast<std::uint8_t>(blank ? 0x00 : 0x01)};
    }
    case 0x14: {  // program 128 bytes
        if (n != 1 + ab + 128) return nack();
        const std::uint32_t a = Address(cmd + 1);
        if (!unlocked_ || (kind_ == StKind::A && !writeAccess_)) return {0x24, 0x01};
        // Status 2 keeps writes out of the ST starter below the program area and, for kind A, out
        // of 0xF000 and above. The block need not start at a multiple of 128.
        if (!inProgram(a, 128)) return {0x24, 0x02};
        const std::uint8_t* d = cmd + 1 + ab;
        bool same = true;
        for (std::uint32_t i = 0; i < 128; ++i) {
            // Programming moves bits away from the erased value only.
            std::uint8_t& cell = flash[a + i];
            // Erased 0xFF can only lose bits: a cell 0xF0 programmed with 0x3C becomes 0x30.
            // Erased 0x00 can only gain them: 0x0F with 0x30 becomes 0x3F. Both give status 1, and
            // the mixed bytes stay in the flash until the next erase.
            cell = l.blank == 0xFF ? static_cast<std::uint8_t>(cell & d[i]) : static_cast<std::uint8_t>(cell | d[i]);
            same = same && cell == d[i];
        }
        // A stuck cell is a defect the ST starter does not see here: only
        // the checksums show it.
        ApplyStuck();
        return {0x24, static_cast<std::uint8_t>(same ? 0x00 : 0x01)};
    }
    default:
        return nack();
    }
}

}  // namespace panelsim

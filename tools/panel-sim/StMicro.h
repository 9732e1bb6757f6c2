#pragma once
// The ST microcontroller of panel types 4-8 with its own boot loader (the ST
// starter). The panel's Starter passes ST commands to it (request 0x90) and
// returns its reply bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "protocol/Patterns.h"

namespace panelsim {

enum class StKind { None, A, B, C };

// Types 4 -> A, 5 -> B, 6-8 -> C, 0-3 -> none.
StKind StKindForType(std::uint8_t panelType);
const char* StKindName(StKind k);

struct StLayout {
    std::uint32_t start = 0;        // ST address of image index 0
    std::uint32_t imageLength = 0;  // bytes of the image in a firmware file
    std::uint32_t length = 0;       // program area erased, programmed, checked
    std::uint32_t version = 0;      // 7-byte version record
    std::uint32_t fsk = 0;          // +FSK value, -FSK value after it (0: none)
    int addressBytes = 3;           // 2 low first (A), 3 high first (B, C)
    std::uint8_t blank = 0;         // value of an erased byte
    int optionCount = 0;            // option bytes after the protection byte
    std::uint32_t flashSize = 0;
};
const StLayout& LayoutOf(StKind k);  // kind None gives an empty layout

// ST block checksum over 128 bytes: V = V + (b + 13), rotated left by one
// within 16 bits, xor 0x00FF.
std::uint16_t StBlockChecksum(const std::uint8_t* data, std::size_t count);

struct StConfig {
    // Value that opens the programming mode (command 0x17).
    std::array<std::uint8_t, 4> unlock = velmor::patterns::kStUnlock;  // the value the tool sends
    // The ST starter's own version: major, minor digits, year BCD, month, day.
    std::array<std::uint8_t, 7> starterVersion{1, 0, 3, 0x20, 0x19, 0x05, 0x10};
    // Version record and FSK values of the program a fresh panel carries.
    std::array<std::uint8_t, 7> programVersion{1, 0, 0, 0x20, 0x20, 0x01, 0x15};
    std::uint8_t fskPlus = 12, fskMinus = 34;
    std::uint32_t eraseMs = 20;
    // Faults: option writes are answered but never change the option bytes;
    // ST flash bytes that neither erase nor programming change.
    bool optionsStuck = false;
    std::map<std::uint32_t, std::uint8_t> stuck;
};

// "1.05 2021-03-04" -> the 7-byte version record (major, two minor digits,
// year BCD, month, day). Every digit position takes a nibble 0-15, written
// 0-9, A-F or as the characters after "9" (":" to "?"), so that malformed
// texts can be made; the separators are fixed. False for another shape.
bool ParseStVersion(const std::string& text, std::array<std::uint8_t, 7>& out);

class StMicro {
public:
    StMicro() = default;
    StMicro(StKind kind, const StConfig& cfg);

    StKind Kind() const { return kind_; }
    const StConfig& Config() const { return cfg_; }
    const StLayout& Layout() const { return LayoutOf(kind_); }

    // Runs one ST command. The reply is r1..rN (r1 the ST answer byte);
    // busyMs is how long the ST works on it.
    std::vector<std::uint8_t> Execute(const std::uint8_t* cmd, std::size_t n, std::uint32_t& busyMs);
    // The ST is reset with the panel: programming mode is closed.
    void Reset() {
        unlocked_ = false;
        writeAccess_ = false;
    }
    // Applies the stuck bytes to the flash (after any change).
    void ApplyStuck();

    // Puts a firmware file's ST image (imageLength bytes) into the flash.
    void LoadImage(const std::vector<std::uint8_t>& image);
    // The FSK values (+, -) the ST flash holds now (0, 0 for kind C), and
    // those it held when it was made or last loaded (the values an update
    // has to keep).
    std::array<std::uint8_t, 2> Fsk() const;
    std::array<std::uint8_t, 2> fskAtStart{};
    // The image range of the flash (for the report and --expect).
    std::vector<std::uint8_t> Image() const;

    std::vector<std::uint8_t> flash;
    std::uint8_t protection = 0x00;
    std::array<std::uint8_t, 14> options{};
    std::uint64_t commands = 0;

private:
    std::uint32_t Address(const std::uint8_t* p) const;
    StKind kind_ = StKind::None;
    StConfig cfg_;
    bool unlocked_ = false;
    bool writeAccess_ = false;  // kind A: 0x1A 0xFF before erasing and programming
};

}  // namespace panelsim

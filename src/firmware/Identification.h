#pragma once
// Identification records and naming tables shared by the firmware file check
// and the session: the identification block of a program, model names,
// language abbreviations and the Starter's REG record.
#include <array>
#include <cstdint>
#include <string>

namespace velmor {

// Addresses of the identification block in the main flash (and offsets in a
// firmware file's image).
constexpr std::uint32_t kIdentAddress = 0x12000;      // 17 bytes 0x12000-0x12010
constexpr std::uint32_t kIdentBetaAddress = 0x12019;  // beta number
constexpr std::size_t kIdentTextSize = 18;

// The identification text: the 17 bytes at 0x12000-0x12010, then the byte at
// 0x12019.
using IdentText = std::array<std::uint8_t, kIdentTextSize>;

// Builds the identification text from an image holding at least 0x1201A bytes.
IdentText IdentTextFromImage(const std::uint8_t* image);

struct Identification {
    bool recognised = false;     // the edition marker is one of the known ones
    bool orvik = false;          // ORVIK edition marker
    bool blg = false;            // BLG marker
    std::uint8_t model = 0xFF;   // model code, mapped (0x84 -> 5, 0x42 -> 6, 0x43 -> 7, 0x48 -> 8)
    std::string versionChars;    // c1-c11
    std::uint8_t language = 0;
    std::uint8_t beta = 0;       // 0 for versions below 1.14
};

// Decodes an identification text. Clears blgFlag and sets it for the BLG
// marker. An unrecognised text keeps model 0xFF and no version characters.
Identification DecodeIdentification(const IdentText& text, bool& blgFlag);

// Model code of the identification block mapped to the panel type code.
std::uint8_t MapModelCode(std::uint8_t code);

// Model name right-aligned in its 22-character field, or "CORVANT ??? (n)".
std::string ModelName(int panelType);

// Two-letter language abbreviation ("NB"/"FB" for 9/15 with the BLG flag),
// or "?? (n)".
std::string LanguageAbbreviation(std::uint8_t code, bool blgFlag);

// c1-c11 and the beta number in three digits; the one-character text 0xFF
// for an unrecognised text (no known program).
std::string ProgramVersion(const Identification& id);

// "CORVANT B3 v1.21 2022-06-02 BETA 005 FR" (leading blanks removed,
// "ORVIK " in front for the ORVIK edition).
std::string ProgramText(const Identification& id, bool blgFlag);

// REG record of the Starter: "REG", mask bytes m0-m7, 0xAA.
using RegBytes = std::array<std::uint8_t, 12>;
struct RegInfo {
    std::string text;           // " / " + mask text [+ " = L"], or empty
    std::uint32_t letter = 0;   // 'W', 'B', 'G', 'Y', '?' or 0
};
bool RegValid(const RegBytes& reg);
std::string RegMaskText(const RegBytes& reg);  // 16 hex digits of m0..m7
RegInfo RegTextAndLetter(const RegBytes& reg);

}  // namespace velmor

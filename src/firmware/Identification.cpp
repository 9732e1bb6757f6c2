/*
 * Turns the identification bytes of a firmware image, and a separate REG record, into fields and
 * display text. IdentTextFromImage collects the bytes, DecodeIdentification checks the marker and
 * splits them, and ProgramVersion and ProgramText format the result. The blgFlag that
 * DecodeIdentification sets has to reach ProgramText, since it changes two language abbreviations.
 * The REG functions share no state with the rest.
 */
#include "firmware/Identification.h"

#include "base/Texts.h"

namespace velmor {

namespace {

struct Marker {
    char letters[4];
    bool orvik;
    bool blg;
};
constexpr Marker kMarkers[] = {
    {"orv", true, false}, {"Vro", true, false}, {"BLG", false, true}, {"CAX", false, false},
    {"COR", false, false}, {"cor", false, false}, {"Roc", false, false},
};

const char* const kModelNames[] = {
    "CORVANT A1", "CORVANT A2", "CORVANT A3", "CORVANT A4", "CORVANT A4-GSM S",
    "CORVANT A4-GSM L", "CORVANT B3", "CORVANT B4", "CORVANT B5",
};

const char* const kLanguages[] = {
    "PL", "EN", "UA", "RU", "DE", "SK", "IT", "CZ", "HU", "NL", "IE", "NO", "DK", "IS", "GR", "FR",
    "ES", "PT", "FI", "SI", "SE", "TR", "RO", "EE", "BG", "LV", "MK", "RS",
};

constexpr std::size_t kModelField = 22;

std::string LeftTrim(const std::string& s) {
    const auto p = s.find_first_not_of(' ');
    return p == std::string::npos ? std::string() : s.substr(p);
}

}  // namespace

// The beta byte is read from an address of its own, so the caller's image must reach past both
// addresses.
IdentText IdentTextFromImage(const std::uint8_t* image) {
    IdentText t{};
    for (std::size_t i = 0; i < 17; ++i) t[i] = image[kIdentAddress + i];
    t[17] = image[kIdentBetaAddress];
    return t;
}

// Codes outside the four cases pass through unchanged, so the result can exceed 8, which ModelName
// allows for.
std::uint8_t MapModelCode(std::uint8_t code) {
    switch (code) {
        case 0x84: return 5;
        case 0x42: return 6;
        case 0x43: return 7;
        case 0x48: return 8;
        default: return code;
    }
}

Identification DecodeIdentification(const IdentText& text, bool& blgFlag) {
    Identification id;
    // Cleared before the first return, so a rejected text cannot leave the caller an earlier
    // text's flag.
    blgFlag = false;
    if (text[0] != 0) return id;
    for (const Marker& m : kMarkers) {
        if (text[1] == static_cast<std::uint8_t>(m.letters[0]) &&
            text[2] == static_cast<std::uint8_t>(m.letters[1]) &&
            text[3] == static_cast<std::uint8_t>(m.letters[2])) {
            id.recognised = true;
            id.orvik = m.orvik;
            id.blg = m.blg;
            break;
        }
    }
    if (!id.recognised) return id;
    blgFlag = id.blg;
    id.model = MapModelCode(text[4]);
    id.versionChars.assign(reinterpret_cast<const char*>(&text[5]), 11);
    id.language = text[16];
    // Compared as text on the first three version characters: "113" forces beta to 0, while "114"
    // and "200" keep the byte.
    id.beta = id.versionChars.compare(0, 3, "114") < 0 ? 0 : text[17];
    return id;
}

std::string ModelName(int panelType) {
    if (panelType < 0 || panelType > 8) return "CORVANT ??? (" + std::to_string(panelType) + ")";
    std::string name = kModelNames[panelType];
    // Right-aligns the name in 22 places; ProgramText strips this padding again.
    if (name.size() < kModelField) name.insert(0, kModelField - name.size(), ' ');
    return name;
}

std::string LanguageAbbreviation(std::uint8_t code, bool blgFlag) {
    // Must come before the table lookup, where 9 and 15 are NL and FR.
    if (blgFlag && code == 9) return "NB";
    if (blgFlag && code == 15) return "FB";
    if (code < sizeof(kLanguages) / sizeof(kLanguages[0])) return kLanguages[code];
    if (code == 30) return "LT";
    return "?? (" + std::to_string(code) + ")";
}

std::string ProgramVersion(const Identification& id) {
    if (!id.recognised) return std::string(1, '\xFF');
    std::string v = id.versionChars;
    // Three digits with leading zeros, 7 becoming 007, follow the 11 version characters;
    // ProgramText takes them from index 11.
    v += static_cast<char>('0' + id.beta / 100);
    v += static_cast<char>('0' + id.beta / 10 % 10);
    v += static_cast<char>('0' + id.beta % 10);
    return v;
}

std::string ProgramText(const Identification& id, bool blgFlag) {
    const std::string& c = id.versionChars;
    if (!id.recognised || c.size() != 11) return std::string();
    // Version characters "11420240131" give "v1.14 2024-01-31".
    std::string t = ModelName(id.model) + " v" + c.substr(0, 1) + "." + c.substr(1, 2) + " " +
                    c.substr(3, 4) + "-" + c.substr(7, 2) + "-" + c.substr(9, 2);
    const std::string version = ProgramVersion(id);
    if (id.beta != 0) t += " BETA " + version.substr(11, 3);
    t += ' ';
    t += LanguageAbbreviation(id.language, blgFlag);
    // Trimmed before the prefix goes on, else the padding would stand between ORVIK and the name.
    t = LeftTrim(t);
    if (id.orvik) t = "ORVIK " + t;
    return Cut255(t);
}

bool RegValid(const RegBytes& reg) {
    return reg[0] == 'R' && reg[1] == 'E' && reg[2] == 'G' && reg[11] == 0xAA;
}

std::string RegMaskText(const RegBytes& reg) {
    std::string s;
    // Bytes go in stored order, so FE FF 03 reads FEFF03, the form the masks in RegTextAndLetter
    // use.
    for (std::size_t i = 3; i < 11; ++i) s += HexText(reg[i], 2);
    return s;
}

RegInfo RegTextAndLetter(const RegBytes& reg) {
    RegInfo r;
    if (!RegValid(reg)) return r;
    const std::string mask = RegMaskText(reg);
    struct Known { const char* mask; char letter; };
    static const Known kKnown[] = {
        {"0100000000000000", 'W'}, {"FEFF030000000000", 'B'},
        {"0000FCFF07000000", 'G'}, {"00000000F8FF7F00", 'Y'},
    };
    // A full mask returns the same untouched RegInfo as an invalid record.
    if (mask == "FFFFFFFFFFFFFFFF") return r;
    for (const Known& k : kKnown) {
        if (mask == k.mask) {
            r.letter = static_cast<std::uint32_t>(k.letter);
            r.text = " / " + mask + " = " + k.letter;
            return r;
        }
    }
    r.letter = '?';
    r.text = " / " + mask;
    return r;
}

}  // namespace velmor

#include "shell/CommandLine.h"

#include <algorithm>
#include <cstdint>

#include "shell/Help.h"

namespace velmor {

namespace {

struct RegPreset {
    const char* shortForm;
    const char* longForm;
};

// The letters are those a panel's mask reads back as.
constexpr RegPreset kRegPresets[] = {
    {"REG=W=", "REG=0100000000000000="},
    {"REG=B=", "REG=FEFF030000000000="},
    {"REG=G=", "REG=0000FCFF07000000="},
    {"REG=Y=", "REG=00000000F8FF7F00="},
};

constexpr std::size_t kRegLength = 21;  // "REG=" + 16 digits + "="

int UpperHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int AnyHexDigit(char c) {
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return UpperHexDigit(c);
}

// A REG argument: "REG=", sixteen upper-case hexadecimal digits, "=".
bool ReadRegArgument(const std::string& arg, RegRecord& reg) {
    // The length is tested first, so arg[20] and the digit positions 4 to 19 exist when they are
    // read.
    if (arg.size() != kRegLength || arg.compare(0, 4, "REG=") != 0 || arg[20] != '=') return false;
    for (std::size_t i = 4; i < 20; ++i)
        if (UpperHexDigit(arg[i]) < 0) return false;
    // Nothing is stored before every digit has passed, so a rejected argument leaves reg as it
    // was.
    reg[0] = 'R';
    reg[1] = 'E';
    reg[2] = 'G';
    // Two digits make one byte, the high digit first: "REG=FEFF030000000000=" gives reg[3] = 0xFE,
    // reg[4] = 0xFF, reg[5] = 0x03 and zeros up to reg[10].
    for (std::size_t k = 0; k < 8; ++k)
        reg[3 + k] = static_cast<std::uint8_t>(UpperHexDigit(arg[4 + 2 * k]) * 16 + UpperHexDigit(arg[5 + 2 * k]));
    reg[11] = 0xAA;
    return true;
}

// A port number: plain decimal digits, 1 to 255, nothing else. Leading
// zeros may make it as long as an argument can be.
bool ReadPortNumber(const std::string& arg, int& port) {
    if (arg.empty()) return false;
    // Cannot overflow: the largest step is 255 * 10 + 9 = 2559, after which v stays put. "0005"
    // gives 5, "99999" stops at 999.
    int v = 0;
    for (char c : arg) {
        if (c < '0' || c > '9') return false;
        // Past 255 the value only has to stay too big.
        if (v <= 255) v = v * 10 + (c - '0');
    }
    if (v < 1 || v > 255) return false;
    port = v;
    return true;
}

// The optional FSK argument. False when its value is invalid and the program
// has to end at once.
bool ReadFskOption(std::string arg, Options& o) {
    if (arg.compare(0, 6, "FSK=0x") != 0) return true;
    // "FSK=0x1A2Bonly" is cut to its first ten characters, and the four-character value is then
    // read like any other.
    if (arg.size() == 14 && arg.compare(10, 4, "only") == 0) {
        arg.resize(10);
        o.stOnly = true;
    }
    // A wrong length means the argument is ignored, not invalid: the run goes on without the
    // option.
    if (arg.size() != 10) return true;
    const std::string value = arg.substr(6, 4);
    // Both words are tested before the digits are read, because O and S are not hexadecimal and
    // would end the program as an invalid value.
    if (value == "ONLY") {
        o.stOnly = true;
        return true;
    }
    if (value == "SKIP") {
        o.fskSkip = true;
        return true;
    }
    unsigned v = 0;
    for (char c : value) {
        const int d = AnyHexDigit(c);
        if (d < 0) return false;
        v = v * 16 + static_cast<unsigned>(d);
    }
    // "1A2B" gives fskPlus 0x1A and fskMinus 0x2B, both within 0x3F. "4000" gives fskPlus 0x40 and
    // is refused.
    o.fskOption = true;
    o.fskPlus = static_cast<std::uint8_t>(v >> 8);
    o.fskMinus = static_cast<std::uint8_t>(v & 0xFF);
    return o.fskPlus <= 0x3F && o.fskMinus <= 0x3F;
}

// The arguments into slots 1..8, each cut to its longest length.
void TakeArguments(CommandLine& cl, const std::vector<std::string>& arguments) {
    cl.count = static_cast<int>(std::min<std::size_t>(arguments.size(), kMaxArguments));
    for (int i = 1; i <= cl.count; ++i) {
        auto& a = cl.args[static_cast<std::size_t>(i)];
        a = arguments[static_cast<std::size_t>(i - 1)];
        if (a.size() > kMaxArgumentLength) a.resize(kMaxArgumentLength);
    }
}

// The REG scan. A permitted REG argument leaves the table; a removed
// argument's successor moves into its slot and is not examined again.
void ScanRegArguments(CommandLine& cl, const std::function<bool()>& permit) {
    Options& o = cl.options;
    auto& a = cl.args;
    for (int slot = 1; slot <= cl.count; ++slot) {
        for (const auto& p : kRegPresets)
            if (a[slot] == p.shortForm) a[slot] = p.longForm;
        if (!ReadRegArgument(a[slot], o.requestedReg)) continue;
        o.regOptionGiven = true;
        if (!permit || !permit()) o.regOptionGiven = false;
        if (o.regOptionGiven) {
            for (int k = slot; k < kMaxArguments; ++k) a[k] = a[k + 1];
            --cl.count;
        }
    }
}

// The words after the port: "hasla..." then "komunikacji" ask for the
// communication codes restart, with a model or edition conversion.
void ReadCodesWords(const std::string& word, const std::string& last, Options& o) {
    if (last != "komunikacji") return;
    if (word == "hasla" || word == "hasla128" || word == "hasla256" || word == "haslaORV") {
        o.commCodes = true;
        o.convertToB4 = word == "hasla128";
        o.convertToB5 = word == "hasla256";
        o.convertEdition = word == "haslaORV";
    }
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments, const std::function<bool()>& permit,
                             const std::function<bool()>& serviceMode) {
    CommandLine cl;
    Options& o = cl.options;
    auto& a = cl.args;

    // The description asked for: no firmware file is named so.
    if (arguments.size() == 1 && IsHelpArgument(arguments[0])) {
        cl.count = 1;
        a[1] = arguments[0];
        cl.path = RunPath::Help;
        return cl;
    }

    TakeArguments(cl, arguments);
    ScanRegArguments(cl, permit);

    int n = cl.count;
    if (n == 1) {
        if (a[1] == "overwrite" && serviceMode && serviceMode()) {
            o.overwrite = true;
            cl.path = RunPath::Overwrite;
        } else {
            cl.path = RunPath::OpenFile;
            cl.file = a[1];
        }
        return cl;
    }

    if (n == 3 || n == 5) {
        const std::string& last = a[n];
        if (!last.empty()) {
            --n;
            if (!ReadFskOption(last, o)) {
                cl.count = n;
                cl.path = RunPath::EndAtOnce;
                return cl;
            }
        }
    }
    cl.count = n;

    int port = 0;
    if ((n == 2 || n == 4) && ReadPortNumber(a[2], port)) {
        cl.port = "COM" + std::to_string(port);
        if (n == 4) ReadCodesWords(a[3], a[4], o);
        cl.path = RunPath::Unattended;
        cl.file = a[1];
        return cl;
    }

    cl.path = RunPath::Interactive;
    return cl;
}

}  // namespace velmor

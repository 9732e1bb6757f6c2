/*
 * Turns settings text into the two memories and back, and moves them between a file and a Panel.
 * Loading parses into local memories and hands them to the panel only when the whole text was
 * good. Dumping goes the other way through SettingsText, whose notes on the page sums are comments
 * that the parser drops. The panel type matters only for the place of the flag and sum tables.
 */
#include "SettingsFile.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "Panel.h"
#include "Settings.h"

namespace panelsim {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ParseHex(std::string t, std::uint32_t max, std::uint32_t& out) {
    // A lone "0x" keeps its prefix and then fails on the "x". The limit of 8 digits below keeps
    // the value within 32 bits.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t.erase(0, 2);
    if (t.empty() || t.size() > 8) return false;
    std::uint32_t v = 0;
    for (char c : t) {
        const int d = HexValue(c);
        if (d < 0) return false;
        v = v * 16 + static_cast<std::uint32_t>(d);
    }
    if (v > max) return false;
    out = v;
    return true;
}

}  // namespace

bool ParseSettingsText(std::istream& in, std::uint8_t panelType, SettingsMemories& out, std::string& error,
                       const std::string& name) {
    // All lines go into this local copy, so an error halfway leaves the caller's `out` as it was.
    SettingsMemories mem;
    for (auto& m : mem) m.assign(kSettingsSize, 0x00);
    std::string line;
    unsigned number = 0;
    auto fail = [&](const std::string& why) {
        error = name + " line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string t; words >> t;) w.push_back(t);
        if (w.empty()) continue;
        if (w[0] == "sums") {
            if (w.size() != 1) return fail("\"sums\" takes nothing after it");
            // Seals what the memories hold at this point. A data line further down that changes a
            // summed byte leaves that page's sum stale, so "sums" normally comes last.
            for (int m = 0; m < 2; ++m) SealPages(mem[static_cast<std::size_t>(m)], SettingsLayout(panelType, m + 1));
            continue;
        }
        if (w[0] != "1" && w[0] != "2")
            return fail("expected a memory number 1 or 2, or \"sums\", not \"" + w[0].substr(0, 20) + "\"");
        if (w.size() < 3) return fail("expected an address and at least one byte");
        std::uint32_t address = 0;
        if (!ParseHex(w[1], 0xFFFF, address)) return fail("address \"" + w[1].substr(0, 20) + "\" is not 0000-FFFF");
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 2; i < w.size(); ++i) {
            const std::string& t = w[i];
            // Each word must have an even number of digits, since a byte cannot be split between
            // words: "17FF00" gives 17 FF 00, while "1 7" fails. The 0x prefix is taken for
            // addresses only.
            if (t.size() % 2 != 0) return fail("\"" + t.substr(0, 20) + "\" is not whole bytes of hex digits");
            for (std::size_t k = 0; k < t.size(); k += 2) {
                const int hi = HexValue(t[k]), lo = HexValue(t[k + 1]);
                if (hi < 0 || lo < 0) return fail("\"" + t.substr(0, 20) + "\" is not hex");
                bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
            }
        }
        // One byte at FFFF gives 0x10000 and still fits; two bytes there are refused, with no wrap
        // to 0000.
        if (address + bytes.size() > kSettingsSize) return fail("the bytes run past the end of the memory (FFFF)");
        auto& m = mem[w[0] == "1" ? 0 : 1];
        // Later lines overwrite earlier ones where they overlap.
        std::copy(bytes.begin(), bytes.end(), m.begin() + address);
    }
    // getline also stops at the normal end of the text, so only bad() tells a read error from a
    // finished file.
    if (in.bad()) {
        error = "cannot read " + name;
        return false;
    }
    out = std::move(mem);
    return true;
}

std::string SettingsText(const std::vector<std::uint8_t>& memory1, const std::vector<std::uint8_t>& memory2,
                         std::uint8_t panelType) {
    std::string s;
    s += "# panel-sim settings memories, panel type " + std::to_string(panelType) + "\n";
    s += "# <memory> <address> <16 bytes>; lines of zeros left out\n";
    const std::vector<std::uint8_t>* mems[2] = {&memory1, &memory2};
    char buf[16];
    for (int m = 0; m < 2; ++m) {
        const auto& mem = *mems[m];
        // The result goes into a comment only. Flags and sums are dumped as ordinary bytes with no
        // "sums" line, so a memory with wrong sums reloads with the same wrong sums.
        const SumCheck sums = CheckPages(mem, SettingsLayout(panelType, m + 1));
        s += "# memory " + std::to_string(m + 1) + ": page sums " + (sums.Consistent() ? "consistent" : "NOT consistent") +
             "\n";
        // Only whole lines of 16 are written, which covers a 64 KiB memory exactly.
        for (std::uint32_t a = 0; a + 16 <= mem.size(); a += 16) {
            bool zero = true;
            for (std::uint32_t i = 0; i < 16; ++i) zero = zero && mem[a + i] == 0;
            if (zero) continue;
            std::snprintf(buf, sizeof buf, "%d %04X", m + 1, a);
            s += buf;
            for (std::uint32_t i = 0; i < 16; ++i) {
                std::snprintf(buf, sizeof buf, " %02X", mem[a + i]);
                s += buf;
            }
            s += '\n';
        }
    }
    return s;
}

bool LoadSettingsFile(Panel& panel, const std::string& path, std::string& error) {
    std::ifstream f(path);
    if (!f) {
        error = "cannot read " + path;
        return false;
    }
    SettingsMemories mem;
    // The type must already be set in the panel, because a "sums" line is laid out for it.
    if (!ParseSettingsText(f, panel.Type(), mem, error, path)) return false;
    panel.settings[0] = std::move(mem[0]);
    panel.settings[1] = std::move(mem[1]);
    return true;
}

bool DumpSettingsFile(const Panel& panel, const std::string& path, std::string& error) {
    const std::string text = SettingsText(panel.settings[0], panel.settings[1], panel.Type());
    std::ofstream f(path, std::ios::trunc);
    // The flush brings out errors of buffered writes, such as a full disk, while they can still be
    // reported. The file was already truncated by then, so a failed dump does not keep the old
    // contents.
    if (!f || !(f << text) || !f.flush()) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace panelsim

/*
 * Packs a panel's memory into one tagged byte stream and unpacks it again. Saving builds the whole
 * stream in memory first, so the disk is touched once the content is complete. Loading reads the
 * file whole, sorts its records by tag into a map and checks the required ones before it writes to
 * the panel; each error return therefore leaves the panel as it was. The stuck bytes are applied
 * again once the loaded memory is in place.
 */
#include "StateFile.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "Panel.h"
#include "Settings.h"

namespace panelsim {

namespace {
constexpr char kMagic[8] = {'P', 'S', 'I', 'M', 'S', 'T', '0', '1'};

// The tag must have at least four characters, and its terminating zero is not written. A length of
// 0x80000 goes out as 00 00 08 00.
void Put(std::vector<std::uint8_t>& out, const char* tag, const std::uint8_t* data, std::size_t n) {
    out.insert(out.end(), tag, tag + 4);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    out.insert(out.end(), data, data + n);
}
}  // namespace

bool SaveState(const Panel& panel, const std::string& path, std::string& error) {
    std::vector<std::uint8_t> out(kMagic, kMagic + 8);
    const std::uint8_t id[3] = {panel.Chip(), panel.Type(), panel.StarterVersion()};
    Put(out, "IDNT", id, 3);
    Put(out, "FLSH", panel.flash.data(), panel.flash.size());
    Put(out, "SET1", panel.settings[0].data(), panel.settings[0].size());
    Put(out, "SET2", panel.settings[1].data(), panel.settings[1].size());
    const std::uint8_t whole = panel.StarterWhole() ? 1 : 0;
    Put(out, "SWHL", &whole, 1);
    if (!panel.st.flash.empty()) {
        Put(out, "STFL", panel.st.flash.data(), panel.st.flash.size());
        // Protection comes first, then the options, so byte 0 and bytes 1 onward must keep these
        // places for LoadState.
        std::vector<std::uint8_t> ob{panel.st.protection};
        ob.insert(ob.end(), panel.st.options.begin(), panel.st.options.end());
        Put(out, "STOB", ob.data(), ob.size());
    }
    // Written beside and renamed, so an interrupted save leaves the old file.
    const std::string tmp = path + ".tmp";
    {
        // The enclosing block closes the stream, handing over its buffered bytes, before the
        // rename below.
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) {
            error = "cannot write " + tmp;
            return false;
        }
        f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
        if (!f) {
            error = "cannot write " + tmp;
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        error = "cannot replace " + path;
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

bool LoadState(Panel& panel, const std::string& path, std::string& error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = "cannot read " + path;
        return false;
    }
    const std::vector<std::uint8_t> in((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (in.size() < 8 || std::memcmp(in.data(), kMagic, 8) != 0) {
        error = path + " is not a panel state file";
        return false;
    }
    std::map<std::string, std::vector<std::uint8_t>> rec;
    std::size_t p = 8;
    while (p < in.size()) {
        // p never passes in.size(), so the subtraction cannot wrap.
        if (in.size() - p < 8) {
            error = path + " is cut short";
            return false;
        }
        const std::string tag(in.begin() + static_cast<std::ptrdiff_t>(p), in.begin() + static_cast<std::ptrdiff_t>(p + 4));
        std::size_t n = 0;
        for (int i = 0; i < 4; ++i) n |= static_cast<std::size_t>(in[p + 4 + i]) << (8 * i);
        p += 8;
        // Compared with what is left rather than as p + n, so a huge length cannot overflow the
        // sum.
        if (n > in.size() - p) {
            error = path + " is cut short";
            return false;
        }
        // A repeated tag replaces the earlier record.
        rec[tag].assign(in.begin() + static_cast<std::ptrdiff_t>(p), in.begin() + static_cast<std::ptrdiff_t>(p + n));
        p += n;
    }
    auto sized = [&](const char* tag, std::size_t n) {
        auto it = rec.find(tag);
        return it != rec.end() && it->second.size() == n;
    };
    if (!sized("IDNT", 3) || !sized("FLSH", kFlashSize) || !sized("SET1", kSettingsSize) ||
        !sized("SET2", kSettingsSize)) {
        error = path + " lacks a part of the panel's memory";
        return false;
    }
    const auto& id = rec["IDNT"];
    panel.SetIdentity(id[0], id[1], id[2]);
    panel.flash = rec["FLSH"];
    panel.settings[0] = rec["SET1"];
    panel.settings[1] = rec["SET2"];
    // A record that is absent or not one byte long counts as whole; the size test also keeps [0]
    // off an empty vector.
    panel.SetStarterWhole(!sized("SWHL", 1) || rec["SWHL"][0] != 0);
    // ST flash of another size than this panel's is passed over without an error.
    if (auto it = rec.find("STFL"); it != rec.end() && it->second.size() == panel.st.flash.size()) {
        panel.st.flash = it->second;
        panel.st.ApplyStuck();
        // Read after the new bytes and ApplyStuck, so the start value belongs to the loaded flash.
        panel.st.fskAtStart = panel.st.Fsk();
    }
    if (auto it = rec.find("STOB"); it != rec.end() && it->second.size() == 15) {
        panel.st.protection = it->second[0];
        std::copy(it->second.begin() + 1, it->second.end(), panel.st.options.begin());
    }
    panel.ApplyStuck();
    return true;
}

}  // namespace panelsim

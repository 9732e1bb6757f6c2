/*
 * Converts .cax firmware between scrambled file bytes and plain images, and makes, writes and
 * reports on such contents. Reading goes from the file bytes through a size test to Decode, which
 * undoes the scrambling and records check results instead of rejecting damage; Inspect and
 * FormatInspection turn those results into text. Writing goes the other way: Write computes the
 * check fields, then WriteRaw scrambles through Encode exactly what it is given. Check fields
 * therefore have to be in place before Encode runs. Nothing is kept between calls; the layout
 * table behind the ST functions is constant.
 */
#include "CaxFile.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "firmware/Identification.h"
#include "firmware/ScrambleTables.h"

namespace cax {

namespace sc = velmor::scramble;

namespace {

// Where each ST kind keeps its records (image indices).
struct Layout {
    std::size_t length;
    // Low byte here, high byte in the next index. In kind A the word lies inside the covered range
    // (0xDFBE is below 0xE000); in B and C it starts right at the end of it.
    std::size_t checkWord;
    std::size_t coveredEnd;   // covered indices 0..coveredEnd-1, the check word excluded
    std::size_t version;      // 7-byte version record
    std::size_t fsk;          // +FSK, then -FSK; 0 for none
    std::uint8_t blank;
    // SynthSt scales its program by this and not by the length: kind A sends 0xE000 of its 0xF000
    // bytes, so its tail stays blank and outside the check word.
    std::size_t programmed;   // bytes the tool sends to the ST
};
// The records are static constants, so the pointer stays valid for the whole run. Null means there
// is no ST image; SynthSt does not test for it and must be called with A, B or C.
const Layout* LayoutOf(StKind k) {
    static const Layout a{0xF000, 0xDFBE, 0xE000, 0xDFB0, 0xDF84, 0xFF, 0xE000};
    static const Layout b{0x1F600, 0x1F5FE, 0x1F5FE, 0x1F5D0, 0x1F5A4, 0x00, 0x1F600};
    static const Layout c{0x7600, 0x75FE, 0x75FE, 0x75D0, 0, 0x00, 0x7600};
    switch (k) {
        case StKind::A: return &a;
        case StKind::B: return &b;
        case StKind::C: return &c;
        case StKind::None: break;
    }
    return nullptr;
}

// Rotates left by one bit, so the top bit returns at the bottom: 0x80000001 becomes 0x00000003.
std::uint32_t Rol32(std::uint32_t v) { return (v << 1) | (v >> 31); }

// A small deterministic generator (the same numbers on every platform).
class Rng {
public:
    // Unsigned arithmetic wraps, so any seed is usable; seed 0 starts from the added constant.
    explicit Rng(std::uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 0x1234567ull) {}
    std::uint64_t Next() {
        // The state moves by a fixed odd step and only the returned copy is mixed, so the sequence
        // depends on nothing but the seed and the number of calls made so far. Adding, dropping or
        // reordering a draw changes all later bytes of a synthesized file.
        std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Result is 0..n-1; n must not be 0, since it is the divisor.
    std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(Next() % n); }
    std::uint8_t Byte() { return static_cast<std::uint8_t>(Next() >> 56); }

private:
    std::uint64_t s_;
};

// A string that ends before from + n counts as a mismatch, so short input gives false and is not
// read past its end.
bool AllDigits(const std::string& s, std::size_t from, std::size_t n) {
    for (std::size_t i = from; i < from + n; ++i)
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    return true;
}
// The length test comes first, which makes the index for the dot valid. Exactly one digit stands
// before it: "1.21" passes, "10.2" does not.
bool VersionOk(const std::string& v) { return v.size() == 4 && AllDigits(v, 0, 1) && v[1] == '.' && AllDigits(v, 2, 2); }
// Tests the shape only, digits and hyphens in their places; month and day ranges are not looked
// at.
bool DateOk(const std::string& d) {
    return d.size() == 10 && AllDigits(d, 0, 4) && d[4] == '-' && AllDigits(d, 5, 2) && d[7] == '-' &&
           AllDigits(d, 8, 2);
}
// Both characters must already be known digits, as DateOk ensures: '2' and '1' give 0x21.
std::uint8_t Bcd(char hi, char lo) { return static_cast<std::uint8_t>(((hi - '0') << 4) | (lo - '0')); }

// Fills [from, to) with program-like bytes: mostly code, some zero runs.
void FillProgram(std::vector<std::uint8_t>& v, std::size_t from, std::size_t to, Rng& rng) {
    for (std::size_t i = from; i < to; ++i) {
        const std::uint32_t r = rng.Below(16);
        // One byte in sixteen on average is forced to zero, and that case draws no second number,
        // so the count of draws depends on the values drawn.
        v[i] = r == 0 ? 0x00 : rng.Byte();
    }
}

// Builds the image in layers: blank fill, program blocks, version record, FSK values and last the
// check word, which covers all the others.
std::vector<std::uint8_t> SynthSt(StKind kind, const SynthParams& p, Rng& rng) {
    const Layout* l = LayoutOf(kind);
    std::vector<std::uint8_t> st(l->length, l->blank);
    // The ST program fills the start of its area; 128-byte blocks here and
    // there stay blank, as in a real image.
    const std::size_t used = (l->programmed * (40 + rng.Below(40)) / 100) & ~std::size_t{127};
    // The program takes 40 to 79 percent of the programmed size, cut down to whole 128-byte
    // blocks. For kind C at 40 percent, 30208 * 40 / 100 = 12083 becomes 12032. Even at 79 percent
    // it ends below the version and FSK records, so these never overwrite program bytes.
    for (std::size_t o = 0; o < used; o += 128) {
        // Block 0 is always filled, and the test on o stops before a number is drawn for it.
        if (o != 0 && rng.Below(10) == 0) continue;
        FillProgram(st, o, o + 128, rng);
    }
    // Version record: digits as values, the date in BCD.
    const std::string& v = p.stVersion;
    const std::string& d = p.stDate;
    // With malformed text the record keeps the blank value. The defaults "1.05" and "2021-03-04"
    // give 01 00 05 20 21 03 04, the form Inspect reads back.
    if (VersionOk(v) && DateOk(d)) {
        std::uint8_t* r = &st[l->version];
        r[0] = static_cast<std::uint8_t>(v[0] - '0');
        r[1] = static_cast<std::uint8_t>(v[2] - '0');
        r[2] = static_cast<std::uint8_t>(v[3] - '0');
        r[3] = Bcd(d[0], d[1]);
        r[4] = Bcd(d[2], d[3]);
        r[5] = Bcd(d[5], d[6]);
        r[6] = Bcd(d[8], d[9]);
    }
    if (l->fsk != 0) {
        st[l->fsk] = static_cast<std::uint8_t>(rng.Below(64));      // +FSK value
        st[l->fsk + 1] = static_cast<std::uint8_t>(rng.Below(64));  // -FSK value
    }
    // Has to come last: a byte changed after this would make StCheckOk fail.
    SetStCheckWord(st, kind);
    return st;
}

std::string Hex2(unsigned v) {
    char b[8];
    // The mask keeps the text at two digits, which fits the buffer with its terminator: 15 gives
    // "0x0F".
    std::snprintf(b, sizeof b, "0x%02X", v & 0xFFu);
    return b;
}

}  // namespace

std::size_t StLength(StKind kind) {
    const Layout* l = LayoutOf(kind);
    // The 0 for a plain file lets Encode use one size test for all kinds, since a plain file must
    // then come with an empty ST image.
    return l ? l->length : 0;
}

bool KindFromFileSize(std::size_t size, StKind& kind) {
    // Each size with an ST image is 0x60000 for the main section, plus the layout's length, plus 4
    // for the running-key value: 0x60000 + 0xF000 + 4 = 0x6F004 for A. Decode indexes the file by
    // the layout length, so a length changed there must be changed here too.
    switch (size) {
        case 0x60000: kind = StKind::None; return true;
        case 0x6F004: kind = StKind::A; return true;
        case 0x7F604: kind = StKind::B; return true;
        case 0x67604: kind = StKind::C; return true;
        default: return false;
    }
}

bool KindForModel(int model, StKind& kind) {
    // The range test precedes the cast, which would otherwise fold 0x104 onto 4. On a false return
    // `kind` keeps the caller's value.
    if (model < 0 || model > 0xFF) return false;
    const int type = velmor::MapModelCode(static_cast<std::uint8_t>(model));
    if (type <= 3) kind = StKind::None;
    else if (type == 4) kind = StKind::A;
    else if (type == 5) kind = StKind::B;
    else if (type <= 8) kind = StKind::C;
    else return false;
    return true;
}

const char* KindName(StKind kind) {
    switch (kind) {
        case StKind::A: return "A";
        case StKind::B: return "B";
        case StKind::C: return "C";
        case StKind::None: break;
    }
    return "plain";
}

namespace {
// Running values of the three main checks, starting from fixed seeds; an empty image would yield
// the seeds themselves.
struct MainSums {
    std::uint16_t s = 0xB094;
    std::uint8_t x = 0x7A, y = 0x3E;
};
MainSums ComputeMain(const std::vector<std::uint8_t>& main) {
    MainSums m;
    // Stops before the stored check fields, so computing over a finished section gives the same
    // result as over the bare image.
    const std::size_t n = std::min(main.size(), kMainImageSize);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t v = main[i];
        m.s = static_cast<std::uint16_t>(m.s + v);
        m.x ^= v;
        const std::uint8_t t = static_cast<std::uint8_t>(m.y + v);
        // Swapping the nibbles after each addition makes this value depend on byte order, which
        // the sum and the exclusive-or do not. From 0x3E, a byte 0x01 gives 0x3F, stored as 0xF3.
        m.y = static_cast<std::uint8_t>((t << 4) | (t >> 4));
    }
    return m;
}
}  // namespace

void SetMainChecks(std::vector<std::uint8_t>& main) {
    // Makes room for the fields. A shorter image is padded with 0xFF and those bytes are summed as
    // well; a longer one is cut.
    main.resize(kMainSectionSize, 0xFF);
    const MainSums m = ComputeMain(main);
    // The sum is stored low byte first, then the two single-byte checks. MainChecksOk compares in
    // the same order.
    main[0x5FFFC] = static_cast<std::uint8_t>(m.s & 0xFF);
    main[0x5FFFD] = static_cast<std::uint8_t>(m.s >> 8);
    main[0x5FFFE] = m.x;
    main[0x5FFFF] = m.y;
}

bool MainChecksOk(const std::vector<std::uint8_t>& main) {
    if (main.size() < kMainSectionSize) return false;
    const MainSums m = ComputeMain(main);
    return main[0x5FFFC] == (m.s & 0xFF) && main[0x5FFFD] == (m.s >> 8) && main[0x5FFFE] == m.x &&
           main[0x5FFFF] == m.y;
}

std::uint16_t StCheckWord(const std::vector<std::uint8_t>& st, StKind kind) {
    const Layout* l = LayoutOf(kind);
    // A plain kind or a short image gives 0, which is also a possible real value; SetStCheckWord
    // and StCheckOk therefore repeat this test themselves.
    if (!l || st.size() < l->length) return 0;
    std::uint16_t v = 0;
    for (std::size_t i = 0; i < l->coveredEnd; ++i) {
        // Matters for kind A only, where the word lies within the range; skipping it keeps the
        // result the same before and after the word is stored.
        if (i == l->checkWord || i == l->checkWord + 1) continue;
        v = static_cast<std::uint16_t>(v + st[i]);
        // Rotating after each addition ties the result to byte order: 01 02 gives 8, while 02 01
        // gives 10. The cast drops the bit that the shift moves above 16.
        v = static_cast<std::uint16_t>((v << 1) | (v >> 15));
    }
    return v;
}

void SetStCheckWord(std::vector<std::uint8_t>& st, StKind kind) {
    const Layout* l = LayoutOf(kind);
    // Returns without a message and leaves `st` unchanged; Write tests the size first so that the
    // user gets an error.
    if (!l || st.size() < l->length) return;
    const std::uint16_t v = StCheckWord(st, kind);
    st[l->checkWord] = static_cast<std::uint8_t>(v & 0xFF);
    st[l->checkWord + 1] = static_cast<std::uint8_t>(v >> 8);
}

bool StCheckOk(const std::vector<std::uint8_t>& st, StKind kind) {
    const Layout* l = LayoutOf(kind);
    // A plain file has no ST image that could fail, so it passes.
    if (!l) return true;
    if (st.size() < l->length) return false;
    const std::uint16_t v = StCheckWord(st, kind);
    return st[l->checkWord] == (v & 0xFF) && st[l->checkWord + 1] == (v >> 8);
}

std::vector<std::uint8_t> Encode(const std::vector<std::uint8_t>& main, StKind kind,
                                 const std::vector<std::uint8_t>& st, std::string& error) {
    // Encode demands exact sizes because the file size is the only thing that tells Decode the
    // kind.
    if (main.size() != kMainSectionSize) {
        error = "main section must be " + std::to_string(kMainSectionSize) + " bytes, got " +
                std::to_string(main.size());
        return {};
    }
    const std::size_t stLen = StLength(kind);
    if (st.size() != stLen) {
        error = "ST image of kind " + std::string(KindName(kind)) + " must be " + std::to_string(stLen) +
                " bytes, got " + std::to_string(st.size());
        return {};
    }
    std::vector<std::uint8_t> out;
    out.reserve(kMainSectionSize + stLen + (stLen ? 4 : 0));
    // Main section: the inverse of substitution, minus key A, xor key B.
    for (std::size_t pos = 0; pos < kMainSectionSize; ++pos) {
        // These steps run in the reverse order of Decode's. Both keys repeat with their own
        // lengths, so a byte depends on its value and position but not on its neighbours.
        const std::uint8_t t = static_cast<std::uint8_t>(main[pos] ^ sc::KeyB(pos % sc::kKeyBLength));
        const std::uint8_t u = static_cast<std::uint8_t>(t + sc::KeyA(pos % sc::kKeyALength));
        out.push_back(sc::kInverseSubstitution[u]);
    }
    if (kind != StKind::None) {
        std::uint32_t k1 = sc::kRunningKeyK1, k2 = sc::kRunningKeyK2;
        for (std::uint32_t i = 0; i < stLen; ++i) {
            const std::uint8_t d = st[i];
            // Uses k1 as the earlier bytes left it; the updates below must follow. They mix in the
            // plain byte, the index and the scrambled byte, so every later byte depends on this
            // one.
            const std::uint8_t c = static_cast<std::uint8_t>(d ^ (k1 & 0xFF));
            out.push_back(c);
            k2 = Rol32(k2 + d);
            k1 = Rol32(k1 + k2);
            k1 = Rol32(k1 + i);
            k1 = Rol32(k1 + c);
        }
        // The final k2, low byte first, ends the file. It is built from the plain bytes, and
        // Decode compares it with its own.
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(k2 >> (8 * b)));
    }
    return out;
}

std::optional<Contents> Decode(const std::vector<std::uint8_t>& file, std::string& error) {
    StKind kind;
    // Only four exact sizes get past here, and that keeps all the file indexes below within
    // bounds.
    if (!KindFromFileSize(file.size(), kind)) {
        error = "size " + std::to_string(file.size()) +
                " bytes is not one of a firmware file (393216, 454660, 521732, 423428)";
        return std::nullopt;
    }
    Contents c;
    c.stKind = kind;
    c.main.resize(kMainSectionSize);
    for (std::size_t pos = 0; pos < kMainSectionSize; ++pos) {
        std::uint8_t v = sc::kSubstitution[file[pos]];
        v = static_cast<std::uint8_t>(v - sc::KeyA(pos % sc::kKeyALength));
        c.main[pos] = static_cast<std::uint8_t>(v ^ sc::KeyB(pos % sc::kKeyBLength));
    }
    // A failed check only clears its flag; the contents are still returned, which is what lets a
    // damaged file be inspected or unpacked.
    c.mainCheckOk = MainChecksOk(c.main);
    // Both flags start true because a plain file has no ST part to test.
    c.runningKeyOk = true;
    c.stCheckOk = true;
    if (kind != StKind::None) {
        const std::size_t stLen = StLength(kind);
        c.st.resize(stLen);
        std::uint32_t k1 = sc::kRunningKeyK1, k2 = sc::kRunningKeyK2;
        for (std::uint32_t i = 0; i < stLen; ++i) {
            const std::uint8_t cb = file[kMainSectionSize + i];
            // The plain byte has to be recovered before the updates, which need it. From there the
            // order matches Encode's step for step; any difference would garble the rest of the
            // image.
            const std::uint8_t d = static_cast<std::uint8_t>(cb ^ (k1 & 0xFF));
            c.st[i] = d;
            k2 = Rol32(k2 + d);
            k1 = Rol32(k1 + k2);
            k1 = Rol32(k1 + i);
            k1 = Rol32(k1 + cb);
        }
        const std::size_t t = kMainSectionSize + stLen;
        const std::uint32_t value = static_cast<std::uint32_t>(file[t]) | (static_cast<std::uint32_t>(file[t + 1]) << 8) |
                                    (static_cast<std::uint32_t>(file[t + 2]) << 16) |
                                    (static_cast<std::uint32_t>(file[t + 3]) << 24);
        c.runningKeyOk = value == k2;
        c.stCheckOk = StCheckOk(c.st, kind);
    }
    return c;
}

std::optional<Contents> Read(const std::string& path, std::string& error) {
    std::error_code ec;
    const std::filesystem::path fp(path);
    // The error-code form does not throw, so a missing path falls through to the open below and
    // gets its message there.
    if (std::filesystem::is_directory(fp, ec)) {
        error = path + ": is a folder";
        return std::nullopt;
    }
    std::ifstream in(fp, std::ios::binary);
    if (!in) {
        error = path + ": cannot open";
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    char buf[65536];
    while (in) {
        in.read(buf, sizeof buf);
        // The last read usually comes up short and sets the fail state, but its bytes still count;
        // gcount says how many there are.
        bytes.insert(bytes.end(), buf, buf + in.gcount());
        if (bytes.size() > 0x100000) {  // far above every firmware file
            error = path + ": too large for a firmware file";
            return std::nullopt;
        }
    }
    // End of file also ends the loop, so only the bad state marks a real read error.
    if (in.bad()) {
        error = path + ": read error";
        return std::nullopt;
    }
    auto c = Decode(bytes, error);
    if (!c) error = path + ": " + error;
    return c;
}

bool WriteRaw(const std::string& path, const std::vector<std::uint8_t>& main, StKind kind,
              const std::vector<std::uint8_t>& st, std::string& error) {
    // Encoding comes before the file is opened, so wrong sizes leave an existing file untouched. A
    // successful result holds at least the main section, so empty can only mean an error.
    const auto bytes = Encode(main, kind, st, error);
    if (bytes.empty()) return false;
    std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    if (!out) {
        error = path + ": cannot create";
        return false;
    }
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the test after it also catches a failure that write did not
    // show.
    out.close();
    if (!out) {
        error = path + ": write error";
        return false;
    }
    return true;
}

bool Write(const std::string& path, std::vector<std::uint8_t> main, StKind kind, std::vector<std::uint8_t> st,
           std::string& error) {
    if (main.size() < kMainImageSize) {
        error = "main image must hold at least " + std::to_string(kMainImageSize) + " bytes, got " +
                std::to_string(main.size());
        return false;
    }
    // Drops anything after the image, such as old check fields; SetMainChecks then grows the
    // section to full size with new ones.
    main.resize(kMainImageSize);
    SetMainChecks(main);
    if (kind != StKind::None) {
        // Must precede SetStCheckWord, which does nothing on a short image.
        if (st.size() != StLength(kind)) {
            error = "ST image of kind " + std::string(KindName(kind)) + " must be " +
                    std::to_string(StLength(kind)) + " bytes, got " + std::to_string(st.size());
            return false;
        }
        SetStCheckWord(st, kind);
    } else if (!st.empty()) {
        error = "an ST image needs an ST kind";
        return false;
    }
    return WriteRaw(path, main, kind, st, error);
}

bool CheckSynthParams(const SynthParams& p, std::string& error) {
    // The first failed rule sets the message and falls out of the chain to return false; on
    // success `error` is not touched.
    if (p.model < 0 || p.model > 0xFF) error = "model code must be 0..255";
    else if (!VersionOk(p.version)) error = "version must look like 1.21";
    else if (!DateOk(p.date)) error = "date must look like 2022-06-02";
    else if (p.marker.size() != 3) error = "marker must be three characters";
    else if (!VersionOk(p.stVersion)) error = "ST version must look like 1.05";
    else if (!DateOk(p.stDate)) error = "ST date must look like 2021-03-04";
    else return true;
    return false;
}

// Expects parameters that passed CheckSynthParams; otherwise it substitutes zeros or blanks
// without a message. Main image and ST image draw from one generator in that order, so the same
// parameters give the same bytes.
Contents Synthesize(const SynthParams& p) {
    Rng rng(p.seed);
    Contents c;
    std::vector<std::uint8_t>& m = c.main;
    m.assign(kMainImageSize, 0xFF);
    // The program fills the image from address 0 to somewhere between 55 %
    // and 85 % of it; about one page in eight inside it is left blank
    // (tables and gaps the linker leaves).
    constexpr std::size_t kPage = 256;
    const std::size_t pages = kMainImageSize / kPage;
    // There are 1535 whole pages, of which 844 to 1304 are used; the 252 bytes after the last
    // whole page stay 0xFF.
    const std::size_t usedPages = pages * (55 + rng.Below(31)) / 100;
    const std::size_t identPage = velmor::kIdentAddress / kPage;
    for (std::size_t pg = 0; pg < usedPages; ++pg) {
        // The first page and the identification page are never left blank, and no number is drawn
        // for them.
        if (pg != 0 && pg != identPage && rng.Below(8) == 0) continue;
        FillProgram(m, pg * kPage, (pg + 1) * kPage, rng);
    }
    // Covers the case where the used part ends before the identification page.
    if (usedPages <= identPage) FillProgram(m, identPage * kPage, (identPage + 1) * kPage, rng);
    // The first 8 KiB of every 64 KiB bank but the first mirror those of bank
    // 0: the Starter writes them as reserved pages, copies of bank 0.
    constexpr std::size_t kBank = 0x10000, kReserved = 0x2000;
    // Makes five copies, at 0x10000 to 0x50000. They come before the identification block is
    // written, so no copy can overwrite it.
    for (std::size_t bank = kBank; bank + kReserved <= kMainImageSize; bank += kBank)
        std::copy(m.begin(), m.begin() + kReserved, m.begin() + static_cast<std::ptrdiff_t>(bank));

    // Identification block.
    const std::size_t id = velmor::kIdentAddress;
    m[id] = 0x00;
    for (std::size_t i = 0; i < 3; ++i) m[id + 1 + i] = i < p.marker.size() ? static_cast<std::uint8_t>(p.marker[i]) : ' ';
    m[id + 4] = static_cast<std::uint8_t>(p.model);
    std::string chars;
    // Eleven characters without separators: "1.21" and "2022-06-02" give "12120220602". Malformed
    // text leaves eleven zeros.
    if (VersionOk(p.version) && DateOk(p.date))
        chars = std::string(1, p.version[0]) + p.version.substr(2, 2) + p.date.substr(0, 4) + p.date.substr(5, 2) +
                p.date.substr(8, 2);
    chars.resize(11, '0');
    for (std::size_t i = 0; i < 11; ++i) m[id + 5 + i] = static_cast<std::uint8_t>(chars[i]);
    m[id + 16] = p.lang;
    for (std::size_t i = 0x12011; i < velmor::kIdentBetaAddress; ++i) m[i] = 0x00;
    m[velmor::kIdentBetaAddress] = p.beta;
    // Follows the last change to the image, and grows it to the full section that Encode requires.
    SetMainChecks(m);
    c.mainCheckOk = true;
    c.runningKeyOk = true;
    c.stCheckOk = true;

    StKind kind = StKind::None;
    // A model code that names no panel leaves the contents plain.
    if (KindForModel(p.model, kind) && kind != StKind::None) {
        c.stKind = kind;
        c.st = SynthSt(kind, p, rng);
    }
    return c;
}

bool Inspection::AllOk() const {
    // An empty list also passes.
    return std::all_of(checks.begin(), checks.end(), [](const auto& c) { return c.second; });
}

Inspection Inspect(const Contents& c) {
    Inspection r;
    r.kind = KindName(c.stKind);
    r.checks.emplace_back("main image", c.mainCheckOk);
    r.checks.emplace_back("running key", c.runningKeyOk);
    r.checks.emplace_back("ST image", c.stCheckOk);
    // A shorter section gets no identification entries at all, since the block might lie beyond
    // its end.
    if (c.main.size() >= kMainSectionSize) {
        bool blg = false;
        const auto id = velmor::DecodeIdentification(velmor::IdentTextFromImage(c.main.data()), blg);
        r.identified = id.recognised;
        r.modelCode = c.main[velmor::kIdentAddress + 4];
        if (id.recognised) {
            const std::string name = velmor::ModelName(id.model);
            // For a name of blanks only, the search finds nothing; the limit then yields an empty
            // string where substr would throw.
            r.model = name.substr(std::min(name.find_first_not_of(' '), name.size()));
            const std::string& v = id.versionChars;
            // Puts the separators back: "12120220602" becomes "1.21 2022-06-02".
            r.version = v.substr(0, 1) + "." + v.substr(1, 2) + " " + v.substr(3, 4) + "-" + v.substr(7, 2) + "-" +
                        v.substr(9, 2);
            if (id.beta != 0) r.version += " BETA " + velmor::ProgramVersion(id).substr(11, 3);
            r.language = velmor::LanguageAbbreviation(id.language, blg) + " (" + Hex2(id.language) + ")";
            r.programText = velmor::ProgramText(id, blg);
        }
        r.checks.emplace_back("identification", id.recognised);
        StKind needed = StKind::None;
        // KindForModel has to run before the comparison because it fills `needed`. The check fails
        // when, say, a model that needs kind A comes in a plain file.
        r.checks.emplace_back("model and kind", id.recognised && KindForModel(id.model, needed) && needed == c.stKind);
    }
    if (const Layout* l = LayoutOf(c.stKind); l && c.st.size() >= l->length) {
        const std::uint8_t* v = &c.st[l->version];
        // Values above 9 are not rejected: a nibble of 0xF shows as '?', so a blank or damaged
        // record is visible as such.
        auto digit = [](unsigned n) { return static_cast<char>('0' + n); };
        std::string t;
        t += digit(v[0]);
        t += '.';
        t += digit(v[1]);
        t += digit(v[2]);
        t += ' ';
        for (int i = 3; i <= 6; ++i) {
            // Bytes 3 and 4 hold the year, so hyphens go only before the month and the day: 20 21
            // 03 04 becomes "2021-03-04".
            if (i == 5 || i == 6) t += '-';
            t += digit(v[i] >> 4);
            t += digit(v[i] & 0x0F);
        }
        r.stVersion = t;
    }
    return r;
}

std::string FormatInspection(const Inspection& i) {
    std::ostringstream o;
    o << "kind:                 " << i.kind << "\n";
    if (i.identified) {
        o << "model:                " << i.model << " (code " << Hex2(static_cast<unsigned>(i.modelCode)) << ")\n";
        o << "version:              " << i.version << "\n";
        o << "language:             " << i.language << "\n";
        o << "program text:         " << i.programText << "\n";
    } else {
        o << "model:                unknown (edition marker not recognised)\n";
    }
    if (!i.stVersion.empty()) o << "ST version:           " << i.stVersion << "\n";
    for (const auto& [name, ok] : i.checks) {
        std::string label = name + " check:";
        // Pads to the column where the values above start; a longer label is kept whole.
        if (label.size() < 22) label.resize(22, ' ');
        o << label << (ok ? "ok" : "failed") << "\n";
    }
    return o.str();
}

}  // namespace cax

// cax: makes, packs, unpacks and inspects .cax firmware files.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "CaxFile.h"

namespace {

// Returned by inspect, and by unpack without --force, so a script can tell a damaged file from one
// that could not be read.
constexpr int kExitFailed = 1;  // the file was read but a check failed
constexpr int kExitError = 2;   // bad arguments, unreadable or unwritable files

// "0x1F" or "31"; false for anything else or a value above max.
bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t& value) {
    std::string digits = text;
    int base = 10;
    // Needs at least one character after the prefix; a bare "0x" stays decimal and is refused at
    // the 'x'.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
        base = 16;
    }
    // Sixteen hex digits fill 64 bits exactly. Leading zeros count towards the limit.
    if (digits.empty() || digits.size() > 16) return false;
    std::uint64_t v = 0;
    for (char ch : digits) {
        int d;
        // Signs, blanks and dots match none of these branches, so "-1" and "1.5" are refused whole
        // and not read in part.
        if (ch >= '0' && ch <= '9') d = ch - '0';
        else if (base == 16 && ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
        else if (base == 16 && ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
        else return false;
        // Tests by division before multiplying, so the test itself cannot wrap around.
        if (v > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(d)) / base) return false;
        v = v * base + static_cast<std::uint64_t>(d);
    }
    if (v > max) return false;
    // Set only on success, so after a failure the caller still holds its old value.
    value = v;
    return true;
}

// Reads a whole file for pack. The limit only bounds memory use; the exact size is tested by the
// caller.
bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>& out, std::size_t limit, std::string& error) {
    std::error_code ec;
    const std::filesystem::path p(path);
    if (std::filesystem::is_directory(p, ec)) {
        error = path + ": is a folder";
        return false;
    }
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        error = path + ": cannot open";
        return false;
    }
    out.clear();
    char buf[65536];
    while (in) {
        in.read(buf, sizeof buf);
        // Appends before the loop condition is looked at again, so the short final block is kept.
        out.insert(out.end(), buf, buf + in.gcount());
        // Tested after each 64 KiB block, so an oversized file is abandoned early and `out` may
        // hold slightly more than the limit by then.
        if (out.size() > limit) {
            error = path + ": larger than " + std::to_string(limit) + " bytes";
            return false;
        }
    }
    if (in.bad()) {
        error = path + ": read error";
        return false;
    }
    return true;
}

bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
    std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    // If opening failed, the write is skipped and the stream stays in its failed state, so the one
    // test after closing covers opening, writing and flushing.
    if (out) out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        error = path + ": cannot write";
        return false;
    }
    return true;
}

// Returns the code it is given so that a caller can report and leave in one statement. Messages go
// to the error stream, which keeps standard output for results.
int Fail(const std::string& message, int code = kExitError) {
    std::cerr << "cax: " << message << "\n";
    return code;
}

// Numbers are kept as text so that ParseNumber can accept hex and the error can quote what was
// typed. The initial values are also the defaults shown in the help.
struct SynthArgs {
    std::string model, version = "1.21", date = "2022-06-02", lang = "0x0F", beta = "0", marker = "COR";
    std::string stVersion = "1.05", stDate = "2021-03-04", seed = "1", out;
};

int RunSynth(const SynthArgs& a) {
    cax::SynthParams p;
    std::uint64_t v = 0;
    // The limits passed to ParseNumber make the narrowing casts below lossless.
    if (!ParseNumber(a.model, 0xFF, v)) return Fail("--model: expected a number 0..255 (decimal or 0x hex), got '" + a.model + "'");
    p.model = static_cast<int>(v);
    if (!ParseNumber(a.lang, 0xFF, v)) return Fail("--lang: expected a number 0..255, got '" + a.lang + "'");
    p.lang = static_cast<std::uint8_t>(v);
    if (!ParseNumber(a.beta, 0xFF, v)) return Fail("--beta: expected a number 0..255, got '" + a.beta + "'");
    p.beta = static_cast<std::uint8_t>(v);
    if (!ParseNumber(a.seed, 0xFFFFFFFFu, v)) return Fail("--seed: expected a 32-bit number, got '" + a.seed + "'");
    p.seed = static_cast<std::uint32_t>(v);
    p.version = a.version;
    p.date = a.date;
    p.marker = a.marker;
    p.stVersion = a.stVersion;
    p.stDate = a.stDate;
    std::string error;
    // Synthesize would replace malformed text by zeros or blanks without a word, so the check has
    // to come first.
    if (!cax::CheckSynthParams(p, error)) return Fail(error);
    const cax::Contents c = cax::Synthesize(p);
    // The check fields are already in place from Synthesize, so WriteRaw is enough here; pack goes
    // through Write, which computes them.
    if (!cax::WriteRaw(a.out, c.main, c.stKind, c.st, error)) return Fail(error);
    // The stream is set back to decimal at once, as the hex setting would otherwise stick.
    std::cout << a.out << ": " << cax::KindName(c.stKind) << " file, model code 0x" << std::hex
              << p.model << std::dec << ", version " << p.version << "\n";
    return 0;
}

int RunPack(const std::string& imagePath, const std::string& stPath, const std::string& stKind,
            const std::string& outPath) {
    std::string error;
    std::vector<std::uint8_t> image;
    // The limit is the section size, four bytes above the image size. An image with its check
    // fields still attached is therefore read, and gets the exact-size message below.
    if (!ReadFileBytes(imagePath, image, cax::kMainSectionSize, error)) return Fail(error);
    if (image.size() != cax::kMainImageSize)
        return Fail(imagePath + ": the main image must be " + std::to_string(cax::kMainImageSize) + " bytes, got " +
                    std::to_string(image.size()));
    cax::StKind kind = cax::StKind::None;
    std::vector<std::uint8_t> st;
    if (!stPath.empty()) {
        // 0x20000 is 131072, just above the largest ST image of 128512 bytes.
        if (!ReadFileBytes(stPath, st, 0x20000, error)) return Fail(error);
        cax::StKind bySize = cax::StKind::None;
        // The three lengths differ, so at most one kind matches.
        for (auto k : {cax::StKind::A, cax::StKind::B, cax::StKind::C})
            if (st.size() == cax::StLength(k)) bySize = k;
        if (bySize == cax::StKind::None)
            return Fail(stPath + ": " + std::to_string(st.size()) +
                        " bytes is no ST image size (A 61440, B 128512, C 30208)");
        if (stKind.empty()) kind = bySize;
        else if (stKind == "A") kind = cax::StKind::A;
        else if (stKind == "B") kind = cax::StKind::B;
        else if (stKind == "C") kind = cax::StKind::C;
        else return Fail("--st-kind: expected A, B or C, got '" + stKind + "'");
        // Can only happen when --st-kind was given, since otherwise the kind came from the size;
        // the message can therefore always name it.
        if (kind != bySize)
            return Fail(stPath + ": " + std::to_string(st.size()) + " bytes does not fit ST kind " + stKind);
    } else if (!stKind.empty()) {
        // A kind without an image is refused here, because Write would otherwise make a plain file
        // and ignore the option.
        return Fail("--st-kind needs --st-image");
    }
    // Without an ST image the kind is still None and `st` is empty, the only pairing Write accepts
    // for a plain file. Both buffers are given up here and must not be used afterwards.
    if (!cax::Write(outPath, std::move(image), kind, std::move(st), error)) return Fail(error);
    std::cout << outPath << ": " << cax::KindName(kind) << " file\n";
    return 0;
}

int RunUnpack(const std::string& file, const std::string& dir, bool force) {
    std::string error;
    const auto c = cax::Read(file, error);
    // --force has no effect here: a file of the wrong size cannot be split into its parts at all.
    if (!c) return Fail(error);
    const cax::Inspection ins = cax::Inspect(*c);
    // Comes before the folder is created, so a refused file leaves nothing behind.
    if (!ins.AllOk() && !force)
        return Fail(file + ": damaged (" + [&] {
            std::string s;
            for (const auto& [name, ok] : ins.checks)
                if (!ok) s += (s.empty() ? "" : ", ") + name + " check failed";
            return s;
        }() + "); --force unpacks it anyway", kExitFailed);
    std::error_code ec;
    // A folder that already exists is no error, and missing parent folders are created too.
    std::filesystem::create_directories(std::filesystem::path(dir), ec);
    if (ec) return Fail(dir + ": cannot create folder: " + ec.message());
    const std::filesystem::path d(dir);
    // Leaves off the four check bytes, so main.bin has the 393212 bytes that pack asks for.
    std::vector<std::uint8_t> main(c->main.begin(), c->main.begin() + cax::kMainImageSize);
    if (!WriteFileBytes((d / "main.bin").string(), main, error)) return Fail(error);
    std::cout << (d / "main.bin").string() << ": " << main.size() << " bytes\n";
    if (c->stKind != cax::StKind::None) {
        // Written as stored, old check word included; pack computes that word again.
        if (!WriteFileBytes((d / "st.bin").string(), c->st, error)) return Fail(error);
        std::cout << (d / "st.bin").string() << ": " << c->st.size() << " bytes, ST kind "
                  << cax::KindName(c->stKind) << "\n";
    }
    return 0;
}

int RunInspect(const std::string& file) {
    std::string error;
    const auto c = cax::Read(file, error);
    if (!c) return Fail(error);
    const cax::Inspection ins = cax::Inspect(*c);
    // The report is printed even when a check failed; only the exit code differs.
    std::cout << cax::FormatInspection(ins);
    return ins.AllOk() ? 0 : kExitFailed;
}

}  // namespace

// Declares the options, parses, then runs one command. The options are bound to the local
// variables by reference, so these have to live until the command has run.
int main(int argc, char** argv) {
    CLI::App app{"cax: make, pack, unpack and inspect CORVANT .cax firmware files"};
    // Exactly one command must be given, otherwise parsing fails.
    app.require_subcommand(1);

    SynthArgs s;
    auto* synth = app.add_subcommand("synth", "make a plausible firmware file");
    synth->add_option("--model", s.model, "model code of the identification block (0-4, 0x84, 0x42, 0x43, 0x48)")->required();
    // capture_default_str copies the current value into the help text, so a default changed in
    // SynthArgs shows up there by itself. --model has none and is required.
    synth->add_option("--version", s.version, "program version M.mm")->capture_default_str();
    synth->add_option("--date", s.date, "program date yyyy-mm-dd")->capture_default_str();
    synth->add_option("--lang", s.lang, "language code")->capture_default_str();
    synth->add_option("--beta", s.beta, "beta number (0 = release)")->capture_default_str();
    synth->add_option("--marker", s.marker, "edition marker, three characters")->capture_default_str();
    synth->add_option("--st-version", s.stVersion, "ST program version M.mm")->capture_default_str();
    synth->add_option("--st-date", s.stDate, "ST program date yyyy-mm-dd")->capture_default_str();
    synth->add_option("--seed", s.seed, "seed of the image contents")->capture_default_str();
    synth->add_option("-o,--output", s.out, "the .cax file to write")->required();

    std::string image, stImage, stKind, packOut;
    auto* pack = app.add_subcommand("pack", "make a firmware file from plain images");
    pack->add_option("--image", image, "main image, 393212 bytes")->required();
    pack->add_option("--st-image", stImage, "ST image (A 61440, B 128512, C 30208 bytes)");
    // Any text is accepted at this point; RunPack compares it with A, B and C after it has read
    // the images.
    pack->add_option("--st-kind", stKind, "ST image kind A, B or C (default: by its size)");
    pack->add_option("-o,--output", packOut, "the .cax file to write")->required();

    std::string unpackIn, unpackDir;
    bool force = false;
    auto* unpack = app.add_subcommand("unpack", "write the plain images of a firmware file");
    unpack->add_option("file", unpackIn, "the .cax file")->required();
    unpack->add_option("-o,--output", unpackDir, "folder for main.bin and st.bin")->required();
    unpack->add_flag("--force", force, "unpack even when a check fails");

    std::string inspectIn;
    auto* inspect = app.add_subcommand("inspect", "show what a firmware file holds and check it");
    inspect->add_option("file", inspectIn, "the .cax file")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Prints the help or the error. Asking for help gives 0; the library's own error codes are
        // folded into the one for bad arguments.
        const int rc = app.exit(e);
        return rc == 0 ? 0 : kExitError;
    }
    // Catches what the commands throw, for example when memory runs out, and reports it in the
    // same form as other errors.
    try {
        if (synth->parsed()) return RunSynth(s);
        if (pack->parsed()) return RunPack(image, stImage, stKind, packOut);
        if (unpack->parsed()) return RunUnpack(unpackIn, unpackDir, force);
        if (inspect->parsed()) return RunInspect(inspectIn);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    // Parsing succeeds only with one of the four commands, so one of the branches above has
    // already returned.
    return kExitError;
}

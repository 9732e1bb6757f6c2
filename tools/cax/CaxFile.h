#pragma once
// The .cax firmware file format as the companion tools see it (cax,
// panel-sim): independent of the tool's OpenFile, sharing only the
// scrambling tables, the running-key seeds and (for inspect) the naming
// tables of the identification block.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cax {

enum class StKind { None, A, B, C };

struct Contents {
    std::vector<std::uint8_t> main;     // 0x60000 bytes: image + its three check fields, plain
    StKind stKind = StKind::None;
    std::vector<std::uint8_t> st;       // plain ST image (61,440 / 128,512 / 30,208 bytes)
    // Results of the checks, for inspect.
    bool mainCheckOk = false;
    bool runningKeyOk = false;          // true for a plain file
    bool stCheckOk = false;             // true for a plain file
};

// Reads and descrambles a .cax file. nullopt with `error` set when it cannot be
// read or its size is not one of the four kinds.
std::optional<Contents> Read(const std::string& path, std::string& error);

// Scrambles and writes. `main` holds at least the 393,212-byte image; the
// three check fields, the ST check word and the running-key value are computed.
bool Write(const std::string& path, std::vector<std::uint8_t> main, StKind kind,
           std::vector<std::uint8_t> st, std::string& error);

struct SynthParams {
    int model = 0;                     // model code of the identification block (0-4, 0x84, 0x42, 0x43, 0x48 ...)
    std::string version = "1.21";      // "M.mm"
    std::string date = "2022-06-02";   // "yyyy-mm-dd"
    std::uint8_t lang = 0x0F;
    std::uint8_t beta = 0;
    std::string marker = "COR";        // three letters after the zero byte
    std::string stVersion = "1.05";
    std::string stDate = "2021-03-04";
    std::uint32_t seed = 1;
};
// A plausible firmware file's contents (main image, ST image of the kind the
// model needs).
Contents Synthesize(const SynthParams& p);

// ---- Further helpers of the format (tools and tests) ----------------------

constexpr std::size_t kMainImageSize = 393212;   // 0x5FFFC
constexpr std::size_t kMainSectionSize = 0x60000; // image + check fields

// Length of the ST image of a kind (0 for none); the kind a file size names
// (false for a size that is none of the four).
std::size_t StLength(StKind kind);
bool KindFromFileSize(std::size_t size, StKind& kind);
// The ST image kind a model code of the identification block needs
// (4 -> A, 0x84 -> B, 0x42/0x43/0x48 -> C, 0-3 -> none). False for a code
// that names no panel.
bool KindForModel(int model, StKind& kind);
const char* KindName(StKind kind);  // "plain", "A", "B", "C"

// Writes the three check fields (sum, exclusive-or, add-and-swap) of the
// first 393,212 bytes into bytes 0x5FFFC-0x5FFFF; `main` grows to 0x60000.
void SetMainChecks(std::vector<std::uint8_t>& main);
bool MainChecksOk(const std::vector<std::uint8_t>& main);
// The ST check word of a kind: computed / written into `st` / compared.
std::uint16_t StCheckWord(const std::vector<std::uint8_t>& st, StKind kind);
void SetStCheckWord(std::vector<std::uint8_t>& st, StKind kind);
bool StCheckOk(const std::vector<std::uint8_t>& st, StKind kind);

// File bytes from plain contents, exactly as given: `main` must be 0x60000
// bytes (check fields included, not recomputed), `st` the kind's length (its
// check word not recomputed); only the running-key value is computed.
// Empty with `error` set on wrong sizes.
std::vector<std::uint8_t> Encode(const std::vector<std::uint8_t>& main, StKind kind,
                                 const std::vector<std::uint8_t>& st, std::string& error);
// Plain contents and check results from file bytes; nullopt on a wrong size.
std::optional<Contents> Decode(const std::vector<std::uint8_t>& file, std::string& error);
// Encode, then write the file.
bool WriteRaw(const std::string& path, const std::vector<std::uint8_t>& main, StKind kind,
              const std::vector<std::uint8_t>& st, std::string& error);

// Validates synth parameters (version "M.mm", dates "yyyy-mm-dd", marker of
// three characters); false with `error` set.
bool CheckSynthParams(const SynthParams& p, std::string& error);

// What `cax inspect` shows.
struct Inspection {
    std::string kind;            // "plain", "A", "B", "C"
    bool identified = false;     // edition marker recognised
    int modelCode = -1;          // raw model code of the identification block
    std::string model;           // model name, leading blanks removed
    std::string version;         // "1.21 2022-06-02" (+ " BETA 005")
    std::string language;        // abbreviation and code
    std::string programText;     // as the tool shows it
    std::string stVersion;       // ST version record as text, empty for none
    std::vector<std::pair<std::string, bool>> checks;  // name, ok
    bool AllOk() const;
};
Inspection Inspect(const Contents& c);
std::string FormatInspection(const Inspection& i);

}  // namespace cax

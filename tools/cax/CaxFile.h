#pragma once
// The .cax firmware file format as the companion tools see it (cax,
// panel-sim): independent of the tool's OpenFile, sharing only the
// scrambling tables and running-key seeds.
#include <cstdint>
#include <optional>
#include <string>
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

}  // namespace cax

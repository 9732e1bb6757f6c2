#pragma once
// The report the emulator writes at the end: what the host asked, what went
// over the wire, and the state of the panel's memory.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace panelsim {

class Panel;
class LinkEngine;

// The images a firmware file would leave in the panel (from --expect).
struct Expected {
    std::string file;
    std::vector<std::uint8_t> main;  // 0x60000 bytes
    std::vector<std::uint8_t> st;    // ST image, empty when the file has none
    std::string error;               // the file could not be read
};

// `link` may be null (no line statistics); nowUs is the line's time. With
// `expect`, flash.expect says whether the main flash equals the file's image
// (and where it first differs), how many of the file's blank pages the host
// wrote or never wrote, and for an ST whether its image equals the file's
// exactly (st_equal) or with the FSK bytes the ST holds and the check word
// computed again, as an update that keeps them leaves it (st_equal_with_fsk).
nlohmann::json BuildReport(Panel& panel, const LinkEngine* link, const Expected* expect, std::int64_t nowUs);

// Writes the report; false with `error` when the file cannot be written.
bool WriteReport(const nlohmann::json& report, const std::string& path, std::string& error);

// Firmware files through the cax library: the main image into the flash and
// the ST image into the ST (the panel as if that program were installed).
bool LoadProgramFile(Panel& panel, const std::string& path, std::string& error);
bool ReadExpected(const std::string& path, Expected& out);

}  // namespace panelsim

#pragma once
// The two settings memories as text, written by hand or dumped by the
// emulator, so that a test can set a panel's settings and compare them byte
// for byte after a session.
//
//   # comment (also after the data on a line)
//   1 8000 01 02 03 04        memory (1 or 2), address (hex), bytes (hex)
//   2 D960 17FF00             byte pairs may run together
//   sums                      every page's flag and sum, both memories, from
//                             the bytes given so far (the panel type's layout)
//
// Loading starts from two memories of 0x00 bytes: the file says everything
// that is not zero, and a dump reloads to the same memories. Without a
// "sums" line the flag and sum tables are exactly what the file gives.
#include <array>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace panelsim {

class Panel;

using SettingsMemories = std::array<std::vector<std::uint8_t>, 2>;

// Parses the text into two 64 KiB memories laid out for `panelType`. On an
// error nothing is returned and `error` names the line.
bool ParseSettingsText(std::istream& in, std::uint8_t panelType, SettingsMemories& out, std::string& error,
                       const std::string& name = "settings");
// The memories as text: 16 bytes a line, lines of zeros left out.
std::string SettingsText(const std::vector<std::uint8_t>& memory1, const std::vector<std::uint8_t>& memory2,
                         std::uint8_t panelType);

bool LoadSettingsFile(Panel& panel, const std::string& path, std::string& error);
bool DumpSettingsFile(const Panel& panel, const std::string& path, std::string& error);

}  // namespace panelsim

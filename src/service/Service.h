#pragma once
// The service facilities: the service mode marker, the monthly session log
// and the permission exchange with the LANGUAGE SERVER. They are handed what
// they use; the session wraps them for its context.
#include <cstdint>
#include <functional>
#include <string>

#include "firmware/Identification.h"

namespace velmor {

class Clock;
class TcpClient;
class Window;
struct Settings;

// Fills the marker path, the log folder, the service mode code and the
// built-in permission server endpoint from the build settings. The program
// folder is the platform's to set.
void FillBuildSettings(Settings& settings);

// True when the marker file holds exactly the service mode code (read every
// time: the session asks once per run).
bool MarkerHoldsServiceCode(const Settings& settings);

// Appends one line of the monthly session log in the settings' log folder;
// errors are silent and the folder is never created.
void AppendLogLine(const Settings& settings, const std::string& text);

// A random number 0..n-1 (n > 0).
using RandomSource = std::function<std::uint32_t(std::uint32_t n)>;

// Gives the permission request identifier 12 new bytes (each increased by a
// random number 0..255).
void RenewPermissionId(std::string& id, const RandomSource& random);

// What the permission exchange uses of the session.
struct PermissionPeers {
    Window& window;             // its status line, and the pump of every round
    Clock& clock;
    TcpClient& tcp;
    const Settings& settings;   // the built-in endpoint and the program folder
    const bool& stop;           // the stop flag: ends the exchange as a refusal
    std::string& id;            // the permission request identifier
    RandomSource random;        // for the identifier
    const std::string& panelText;  // the panel's program text
    const std::string& fileText;   // the file's program text
};

// The permission exchange itself (the caller asks only in service mode).
// kind 1: "Are you here ???", 2: "Is now inDRAVO ?", anything else: "Please
// let me go". useFile: take the endpoint from "ISS.txt" in the program folder
// when it is usable. A grant renews the identifier; an identifier of another
// size than 12 is renewed first.
bool PermissionExchange(const PermissionPeers& peers, std::uint8_t kind, bool useFile);

// The REG record carries "REG", 0xAA and at least one mask byte that is not
// 0xFF.
bool RegMaskPresent(const RegBytes& reg);

}  // namespace velmor

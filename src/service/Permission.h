#pragma once
// The message format of the permission exchange, shared by the tool and the
// permission server (tools/permission-server). Strings hold raw bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velmor {

using MessageKey = std::array<std::uint8_t, 7>;
using CheckBytes = std::array<std::uint8_t, 4>;

constexpr std::size_t kPermissionIdSize = 12;
constexpr std::size_t kRequestTextSize = 16;
constexpr std::size_t kPanelTextEnd = 124;      // panel program text padded up to here
constexpr std::size_t kRequestBodySize = 220;   // file program text padded up to here
constexpr std::size_t kMaxMessageSize = 255;
constexpr std::size_t kAnswerSize = 32;
constexpr std::size_t kPermissionWordSize = 12;

// The kinds of permission request, by their request text.
namespace permission {
// "Please let me go": the overwrite option, an edition conversion, a new
// Starter language taking effect.
constexpr std::uint8_t kPleaseLetMeGo = 0;
// "Are you here ???": before a Starter update that changes the language.
constexpr std::uint8_t kAreYouHere = 1;
// "Is now inDRAVO ?": the command line's service request.
constexpr std::uint8_t kIsNowInDravo = 2;
}  // namespace permission

// The request text of a kind (16 characters).
std::string RequestText(std::uint8_t kind);

// Check value: a 32-bit accumulator starts at the seed; for each byte but the
// last four: add it, rotate left by one. Its bytes, least significant first.
CheckBytes CheckValue(const std::string& s, std::uint32_t seed);
// In-place scrambling of a message (its length takes part).
void ScrambleMessage(std::string& s, const MessageKey& key);
void DescrambleMessage(std::string& s, const MessageKey& key);

// The same with the values of this build.
CheckBytes CheckValue(const std::string& s);
void ScrambleMessage(std::string& s);
void DescrambleMessage(std::string& s);

// The plain request: identifier, request text, panel program text padded with
// blanks to byte 124, file program text padded to byte 220 (a longer text
// moves the following fields back; the body never passes 251 bytes), then the
// check value of that body.
std::string BuildPermissionRequest(const std::string& id, std::uint8_t kind, const std::string& panelText,
                                   const std::string& fileText, std::uint32_t seed);

}  // namespace velmor

// The permission exchange with the LANGUAGE SERVER and its message format.
#include "service/Permission.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/Clock.h"
#include "platform/TcpClient.h"
#include "platform/Window.h"
#include "base/Texts.h"
#include "service/PermissionSecrets.h"
#include "service/Service.h"
#include "service/Settings.h"

namespace velmor {

namespace {

// Undoes RotateByte: 0x81 becomes 0xC0, which RotateByte turns back into 0x81.
inline std::uint8_t RotateRight(std::uint8_t b) { return static_cast<std::uint8_t>((b >> 1) | (b << 7)); }

}  // namespace

std::string RequestText(std::uint8_t kind) {
    switch (kind) {
        case permission::kAreYouHere: return "Are you here ???";
        case permission::kIsNowInDravo: return "Is now inDRAVO ?";
        default: return "Please let me go";
    }
}

CheckBytes CheckValue(const std::string& s, std::uint32_t seed) {
    std::uint32_t acc = seed;
    // The test keeps the unsigned subtraction from wrapping: a string of fewer than four bytes
    // covers nothing and yields the seed itself, while 28 bytes cover the first 24.
    const std::size_t covered = s.size() >= 4 ? s.size() - 4 : 0;
    for (std::size_t i = 0; i < covered; ++i) {
        // The cast matters where char is signed: a byte above 0x7F would otherwise be
        // sign-extended and change the sum.
        AddLong(acc, static_cast<std::uint8_t>(s[i]));
        RotateLong(acc);
    }
    return {static_cast<std::uint8_t>(acc), static_cast<std::uint8_t>(acc >> 8), static_cast<std::uint8_t>(acc >> 16),
            static_cast<std::uint8_t>(acc >> 24)};
}

// Chains each byte to the scrambled byte before it; the first one is chained to the length modulo
// 256. The index counts from 1, so key[1] is used first and key[0] at the seventh byte. With
// key[1] = 0x10 the one-byte message 0x81 goes 0x03, 0x04, 0x14 and ends as 0x15.
void ScrambleMessage(std::string& s, const MessageKey& key) {
    std::uint8_t prev = static_cast<std::uint8_t>(s.size());
    for (std::size_t i = 1; i <= s.size(); ++i) {
        std::uint8_t v = RotateByte(static_cast<std::uint8_t>(s[i - 1]));
        AddByte(v, prev);
        v ^= key[i % 7];
        AddByte(v, static_cast<std::uint32_t>(i));
        s[i - 1] = static_cast<char>(v);
        prev = v;
    }
}

// Takes the steps of ScrambleMessage back in reverse order: 0x15 with key[1] = 0x10 goes 0x14,
// 0x04, 0x03 and ends as 0x81. The string must have the length it was scrambled with, as that
// starts the chain.
void DescrambleMessage(std::string& s, const MessageKey& key) {
    std::uint8_t prev = static_cast<std::uint8_t>(s.size());
    for (std::size_t i = 1; i <= s.size(); ++i) {
        // Kept because the next byte is chained to the scrambled value, which is overwritten
        // below.
        const std::uint8_t scrambled = static_cast<std::uint8_t>(s[i - 1]);
        std::uint8_t v = scrambled;
        SubByte(v, static_cast<std::uint32_t>(i));
        v ^= key[i % 7];
        SubByte(v, prev);
        s[i - 1] = static_cast<char>(RotateRight(v));
        prev = scrambled;
    }
}

CheckBytes CheckValue(const std::string& s) { return CheckValue(s, secrets::kCheckSeed); }
void ScrambleMessage(std::string& s) { ScrambleMessage(s, secrets::kMessageKey); }
void DescrambleMessage(std::string& s) { DescrambleMessage(s, secrets::kMessageKey); }

std::string BuildPermissionRequest(const std::string& id, std::uint8_t kind, const std::string& panelText,
                                   const std::string& fileText, std::uint32_t seed) {
    // With a 12-byte identifier and the 16-byte request text, the panel text starts at byte 28 and
    // has 96 bytes before the file text is moved back.
    std::string body = id + RequestText(kind) + panelText;
    if (body.size() < kPanelTextEnd) body.resize(kPanelTextEnd, ' ');
    body += fileText;
    if (body.size() < kRequestBodySize) body.resize(kRequestBodySize, ' ');
    // The check value must always fit into the 255-byte message.
    if (body.size() > kMaxMessageSize - 4) body.resize(kMaxMessageSize - 4);
    // Computed after padding and cutting, so it belongs to the body as sent. Without overlong
    // texts that is 220 bytes, and 224 with the check value.
    const CheckBytes check = CheckValue(body, seed);
    body.append(check.begin(), check.end());
    return body;
}

void RenewPermissionId(std::string& id, const RandomSource& random) {
    if (id.size() != kPermissionIdSize) id.resize(kPermissionIdSize, '\0');
    for (char& c : id) {
        std::uint8_t b = static_cast<std::uint8_t>(c);
        // Wraps modulo 256; a random 0 leaves the byte as it was.
        AddByte(b, random(256));
        c = static_cast<char>(b);
    }
}

bool RegMaskPresent(const RegBytes& r) {
    if (r[0] != 'R' || r[1] != 'E' || r[2] != 'G' || r[11] != 0xAA) return false;
    // The eight mask bytes are 3 to 10; the end iterator stops before the 0xAA at 11.
    return std::any_of(r.begin() + 3, r.begin() + 11, [](std::uint8_t m) { return m != 0xFF; });
}

namespace {

struct Endpoint {
    std::string host;
    std::uint16_t port = 0;
};

// First line of "ISS.txt" beside the program: host, ':' and a port 1..65535.
bool ReadEndpointFile(const Settings& settings, Endpoint& ep) {
    // An exception counts as an unusable file, so the caller stays with the built-in endpoint.
    try {
        if (settings.programFolder.empty()) return false;
        // Joined and opened as the narrow name it is: the folder comes in the
        // system's code page, which a path object may read otherwise.
        std::string path = settings.programFolder;
        const char sep = static_cast<char>(std::filesystem::path::preferred_separator);
        if (path.back() != sep && path.back() != '/') path += sep;
        path += "ISS.txt";
        std::ifstream f(path, std::ios::binary);
        if (!f) return false;
        std::string line;
        char c;
        // Stops at the first line end or after 255 characters, so a large file is not read
        // through. With "\r\n" only the '\r' is taken, which is why one pop_back below is enough.
        while (line.size() < kMaxText && f.get(c)) {
            line += c;
            if (c == '\r' || c == '\n') break;
        }
        if (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();

        // Splits at the first colon; a second one lands in the port text and fails the digit test.
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) return false;
        const std::string portText = line.substr(colon + 1);
        if (portText.empty()) return false;
        std::uint32_t port = 0;
        for (char d : portText) {
            if (d < '0' || d > '9') return false;
            port = port * 10 + static_cast<std::uint32_t>(d - '0');
            // Tested after each digit, so port is at most 655359 here and cannot overflow however
            // many digits follow.
            if (port > 65535) return false;
        }
        if (port < 1) return false;
        // Filled in only after every check has passed, so a refused line leaves ep as it was.
        ep.host = line.substr(0, colon);
        ep.port = static_cast<std::uint16_t>(port);
        return true;
    } catch (...) {
        return false;
    }
}

constexpr int kAttempts = 5;
constexpr std::uint32_t kAttemptMs = 3000;
constexpr std::uint32_t kStatusDelayMs = 900;
constexpr std::uint32_t kRoundSleepMs = 10;

// Takes the answer by value because descrambling works in place. Descrambled, it holds the
// identifier at 4..15, the permission word at 16..27 and the check value at 28..31. The size test
// comes first: it turns away the empty answer of a timed-out attempt and keeps the fixed offsets
// within the string.
bool GoodAnswer(std::string answer, const std::string& id) {
    if (answer.size() != kAnswerSize) return false;
    DescrambleMessage(answer);
    if (answer.compare(4, kPermissionIdSize, id) != 0) return false;
    if (answer.compare(16, kPermissionWordSize, secrets::kPermissionWord, kPermissionWordSize) != 0) return false;
    const CheckBytes check = CheckValue(answer.substr(0, 28));
    return std::equal(check.begin(), check.end(), answer.begin() + 28,
                      [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

}  // namespace

bool PermissionExchange(const PermissionPeers& peers, std::uint8_t kind, bool useFile) {
    // The request layout and the comparison in GoodAnswer both count on exactly 12 bytes.
    if (peers.id.size() != kPermissionIdSize) RenewPermissionId(peers.id, peers.random);

    // The built-in endpoint is never named on the screen.
    Endpoint ep{peers.settings.permissionHost, peers.settings.permissionPort};
    std::string status;
    const std::string lead = kind == permission::kPleaseLetMeGo ? "Connecting to " : "Checking ";
    Endpoint fromFile;
    if (useFile && ReadEndpointFile(peers.settings, fromFile)) {
        ep = fromFile;
        status = Cut255(lead + ep.host + ":" + std::to_string(ep.port));
    } else {
        status = lead + "LANGUAGE SERVER";
    }

    // Built and scrambled once, so all attempts send the same bytes and expect the same identifier
    // back.
    std::string message =
        BuildPermissionRequest(peers.id, kind, peers.panelText, peers.fileText, secrets::kCheckSeed);
    ScrambleMessage(message, secrets::kMessageKey);
    const std::vector<std::uint8_t> wire(message.begin(), message.end());

    // Time is counted in 16-bit ticks, at most 55 ms per round, so a blocked
    // pump does not use up the wait.
    std::uint32_t sinceStart = 0;
    bool granted = false;
    for (int attempt = 0; attempt < kAttempts && !granted; ++attempt) {
        std::string answer;
        peers.tcp.Connect(ep.host, ep.port);
        bool sent = false;
        // sinceOpen starts anew with each attempt; adding this base lets sinceStart run on across
        // attempts for the status delay.
        const std::uint32_t before = sinceStart;
        TickCounter sinceOpen(peers.clock);
        for (;;) {
            // The "Please let me go" kind shows its status at once, the others only after 900 ms,
            // so a quick answer leaves the status line alone. Clearing the text keeps it to one
            // showing for all attempts.
            if (!status.empty() && (kind == permission::kPleaseLetMeGo || sinceStart >= kStatusDelayMs)) {
                peers.window.AMadd(status);
                status.clear();
            }
            // The connection is polled each round, and the flag limits the request to one send per
            // connection.
            if (!sent && peers.tcp.IsConnected()) {
                peers.tcp.Send(wire);
                sent = true;
            }
            peers.window.pump();
            // Waits for a whole answer. Up to 255 bytes are read, so a longer one shows its size
            // and is refused by GoodAnswer.
            if (peers.tcp.Available() >= kAnswerSize) {
                const std::vector<std::uint8_t> got = peers.tcp.Read(kMaxMessageSize);
                answer.assign(got.begin(), got.end());
                break;
            }
            if (peers.stop) break;
            sinceStart = before + sinceOpen.Round();
            if (sinceOpen.Elapsed() >= kAttemptMs) break;
            peers.clock.SleepMs(kRoundSleepMs);
        }
        peers.tcp.Close();
        // Comes after Close so that a stop leaves no connection open; it wins even over an answer
        // that has just arrived.
        if (peers.stop) return false;
        granted = GoodAnswer(answer, peers.id);
    }
    if (!granted) return false;
    // Only a grant renews the identifier; after five failed attempts or a stop the next exchange
    // asks with the same one.
    RenewPermissionId(peers.id, peers.random);
    return true;
}

}  // namespace velmor

// The tool's command line: arguments as any script or shortcut may give them.
//
// Input: one byte of answers (bit 0: the permission server grants every REG
// argument, bit 1: it grants only every other one, bit 2: the service mode
// marker is there), then the arguments separated by 0x00 bytes (argv cannot
// hold a 0x00 either). More than eight arguments, long ones and empty ones
// are all fair.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../common/FuzzSupport.h"
#include "shell/CommandLine.h"

using namespace velmor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Reader in(data, size);
    const std::uint8_t answers = in.Byte();
    std::vector<std::string> arguments;
    const std::string rest = in.Rest();
    if (!rest.empty()) {
        std::size_t from = 0;
        for (;;) {
            const std::size_t end = rest.find('\0', from);
            arguments.push_back(rest.substr(from, end == std::string::npos ? std::string::npos : end - from));
            if (end == std::string::npos) break;
            from = end + 1;
        }
    }

    int permits = 0, serviceAsks = 0;
    const auto permit = [&] {
        ++permits;
        if (answers & 2) return permits % 2 == 1;
        return (answers & 1) != 0;
    };
    const auto serviceMode = [&] {
        ++serviceAsks;
        return (answers & 4) != 0;
    };
    const CommandLine cl = ParseCommandLine(arguments, permit, serviceMode);

    FUZZ_TRACE("path %d count %d port '%s' reg %d fsk %d %02X %02X skip %d only %d comm %d\n",
               static_cast<int>(cl.path), cl.count, cl.port.c_str(), cl.options.regOptionGiven,
               cl.options.fskOption, cl.options.fskPlus, cl.options.fskMinus, cl.options.fskSkip,
               cl.options.stOnly, cl.options.commCodes);
    const int given = static_cast<int>(std::min<std::size_t>(arguments.size(), kMaxArguments));
    FUZZ_CHECK(cl.count >= 0 && cl.count <= given);
    FUZZ_CHECK(permits <= given);
    FUZZ_CHECK(serviceAsks <= 1);
    for (const std::string& a : cl.args) FUZZ_CHECK(a.size() <= kMaxArgumentLength);
    const Options& o = cl.options;
    switch (cl.path) {
        case RunPath::Overwrite:
            FUZZ_CHECK(cl.count == 1 && cl.args[1] == "overwrite" && o.overwrite && serviceAsks == 1);
            break;
        case RunPath::OpenFile:
            FUZZ_CHECK(cl.count == 1 && cl.file == cl.args[1] && !o.overwrite);
            break;
        case RunPath::Unattended: {
            FUZZ_CHECK(cl.count == 2 || cl.count == 4);
            FUZZ_CHECK(cl.file == cl.args[1]);
            // "COM" and a number 1..255 without leading zeros.
            FUZZ_CHECK(cl.port.size() >= 4 && cl.port.size() <= 6 && cl.port.compare(0, 3, "COM") == 0);
            FUZZ_CHECK(cl.port[3] != '0');
            int n = 0;
            for (std::size_t i = 3; i < cl.port.size(); ++i) {
                FUZZ_CHECK(cl.port[i] >= '0' && cl.port[i] <= '9');
                n = n * 10 + (cl.port[i] - '0');
            }
            FUZZ_CHECK(n >= 1 && n <= 255);
            FUZZ_CHECK(!o.fskOption || (o.fskPlus <= 0x3F && o.fskMinus <= 0x3F));
            FUZZ_CHECK(!o.commCodes || cl.count == 4);
            FUZZ_CHECK(int(o.convertToB4) + int(o.convertToB5) + int(o.convertEdition) <= 1);
            break;
        }
        case RunPath::EndAtOnce:
            FUZZ_CHECK(o.fskOption || cl.count == 2 || cl.count == 4);
            break;
        case RunPath::Interactive:
            FUZZ_CHECK(!o.overwrite && cl.port.empty());
            break;
    }
    if (cl.path != RunPath::Overwrite) FUZZ_CHECK(!o.overwrite);
    if (o.regOptionGiven) {
        FUZZ_CHECK(permits >= 1);
        FUZZ_CHECK(o.requestedReg[0] == 'R' && o.requestedReg[1] == 'E' && o.requestedReg[2] == 'G' &&
                   o.requestedReg[11] == 0xAA);
    }
    return 0;
}

#pragma once
#include <array>
#include <cstdint>

namespace velmor {

using RegRecord = std::array<std::uint8_t, 12>;


// The options as the command line gave them; never written after start-up.
// Those a stage consumes are copied into RunRequests.
struct Options {
    bool regOptionGiven = false;
    RegRecord requestedReg{};
    bool overwrite = false;
    bool commCodes = false;       // communication-codes flag
    bool convertToB4 = false;
    bool convertToB5 = false;
    bool convertEdition = false;  // edition conversion request
    bool stOnly = false;
    bool fskSkip = false;
    bool fskOption = false;       // FSK option flag
    std::uint8_t fskPlus = 0;     // +FSK value
    std::uint8_t fskMinus = 0;    // -FSK value
};

// What the run asked for that the stages consume, for the rest of the
// process: each starts as the options give it and is cleared once used or
// refused (a refused permission, a conversion the panels cannot make, the
// codes restart once run). The FSK values are those the last ST stage wrote.
struct RunRequests {
    bool overwrite = false;
    bool codesRestartPending = false;
    bool convertToB4 = false;
    bool convertToB5 = false;
    bool convertEdition = false;
    std::uint8_t fskPlus = 0;
    std::uint8_t fskMinus = 0;

    static RunRequests From(const Options& o) {
        RunRequests r;
        r.overwrite = o.overwrite;
        r.codesRestartPending = o.commCodes;
        r.convertToB4 = o.convertToB4;
        r.convertToB5 = o.convertToB5;
        r.convertEdition = o.convertEdition;
        r.fskPlus = o.fskPlus;
        r.fskMinus = o.fskMinus;
        return r;
    }
};

}  // namespace velmor

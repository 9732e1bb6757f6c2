#include "components/PortCaptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmor {
namespace {

struct CaptionCase {
    const char* what;
    std::vector<std::string> names;
    std::vector<std::string> captions;
};

// One pool of digits for all buttons: a digit once used is gone, so a later
// name falls back to its next pool digit or gets none.
const CaptionCase kCaptionCases[] = {
    {"nothing listed", {}, {}},
    {"eleven ports: COM10 takes the 0, COM11 finds no digit left",
     {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9", "COM10", "COM11"},
     {"COM&1", "COM&2", "COM&3", "COM&4", "COM&5", "COM&6", "COM&7", "COM&8", "COM&9", "COM1&0", "COM11"}},
    {"the pool's order, not the name's, picks the digit", {"COM21", "COM12"}, {"COM2&1", "COM1&2"}},
    {"a name's first pool digit in the name", {"COM12", "COM21", "ttyUSB0", "X"},
     {"COM&12", "COM&21", "ttyUSB&0", "X"}},
    {"a repeated digit marks its first place only", {"COM33", "COM3"}, {"COM&33", "COM3"}},
};

TEST(PortCaptions, DigitsFromOnePool) {
    for (const auto& c : kCaptionCases) EXPECT_EQ(AcceleratorCaptions(c.names), c.captions) << c.what;
}

}  // namespace
}  // namespace velmor

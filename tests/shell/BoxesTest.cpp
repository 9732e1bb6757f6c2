// What every shell does with a box that would wait: the time-out of an
// unattended run and the lines a box leaves on standard error.
#include "shell/Boxes.h"

#include <gtest/gtest.h>

#include <string>

namespace velmor {
namespace {

TEST(Boxes, TheTimeOutIsAMinuteUnlessATestAsksForLess) {
    EXPECT_EQ(kUnattendedBoxMs, 60000);
    struct Row {
        const char* value;
        int ms;
    } rows[] = {
        {"", 60000},      {"1", 1},          {"2500", 2500},    {"60000", 60000}, {"060000", 60000},
        {"0", 60000},     {"60001", 60000},  {"999999", 60000}, {"1000000", 60000}, {"-5", 60000},
        {"2.5", 60000},   {"3000ms", 60000}, {" 3000", 60000},  {"99999999999999999999", 60000},
    };
    for (const Row& r : rows) EXPECT_EQ(BoxTimeoutMs(r.value), r.ms) << '"' << r.value << '"';
}

TEST(Boxes, LinesOnStandardError) {
    // The core's line breaks (CR, LF, CR LF) become line feeds.
    EXPECT_EQ(BoxReport("Error", "Selected file does not exist.\r(x.cax)", nullptr),
              "Error: Selected file does not exist.\n(x.cax)\n");
    EXPECT_EQ(BoxReport("Confirm", "Abort ?\r\nReally", "Yes"), "Confirm: Abort ?\nReally -> Yes\n");
    EXPECT_EQ(BoxTimedOutReport("Error", 60000, true), "Error: no answer within 60 s -> OK\n");
    EXPECT_EQ(BoxTimedOutReport("Confirm", 60000, false), "Confirm: no answer within 60 s -> Yes\n");
    EXPECT_EQ(BoxTimedOutReport("Warning", 1500, true), "Warning: no answer within 1500 ms -> OK\n");
}

}  // namespace
}  // namespace velmor

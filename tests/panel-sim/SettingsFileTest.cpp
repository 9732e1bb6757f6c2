// The settings memories as text: written by hand, dumped, read back.
#include <gtest/gtest.h>

#include <sstream>

#include "Settings.h"
#include "SettingsFile.h"

namespace panelsim::test {
namespace {

// Follows one text through parsing, page sums, dump and a second parse. Order in the text matters,
// because "sums" covers only what stands before it.
TEST(SettingsText, HandWrittenLinesAndSumsAndADumpThatReloadsTheSame) {
    std::istringstream text(
        "# a CORVANT A4-GSM S\n"
        "1 8000 01 02 03   # three bytes\n"
        "2 D960 17FF00\n"
        "2 0x8100 AA\n"
        "\n"
        "sums\n"
        "1 9000 42         # after the sums: that page is left inconsistent\n");
    SettingsMemories m;
    std::string err;
    ASSERT_TRUE(ParseSettingsText(text, 4, m, err)) << err;
    EXPECT_EQ(m[0][0x8000], 0x01);
    EXPECT_EQ(m[0][0x8002], 0x03);
    EXPECT_EQ(m[0][0x8003], 0x00);
    EXPECT_EQ(m[1][0xD960], 0x17);
    EXPECT_EQ(m[1][0xD961], 0xFF);
    EXPECT_EQ(m[1][0x8100], 0xAA);
    EXPECT_TRUE(CheckPages(m[1], SettingsLayout(4, 2)).Consistent());
    // Only the page at 0x9000 is bad: its byte came after the sums, while page 0x8000 was already
    // summed.
    EXPECT_EQ(CheckPages(m[0], SettingsLayout(4, 1)).badPages, std::vector<std::uint16_t>{0x9000});
    // 1 + 2 + 3 = 6; the unlisted bytes are zero and add nothing.
    EXPECT_EQ(PageSum(m[0], SettingsLayout(4, 1), 0x8000), 6);

    const std::string dump = SettingsText(m[0], m[1], 4);
    EXPECT_NE(dump.find("memory 1: page sums NOT consistent"), std::string::npos);
    EXPECT_NE(dump.find("1 8000 01 02 03 00"), std::string::npos);
    std::istringstream again(dump);
    SettingsMemories back;
    ASSERT_TRUE(ParseSettingsText(again, 4, back, err)) << err;
    // Equality includes the inconsistent page, so loading a dump must not repair its sum.
    EXPECT_EQ(back, m);
}

TEST(SettingsText, BadLinesAreRefusedWithTheirLineNumber) {
    struct Case {
        const char* text;
        const char* says;
    };
    const Case cases[] = {
        {"3 8000 01", "line 1: expected a memory number"},
        {"# fine\n1 10000 01", "line 2: address"},
        {"1 8000 0", "not whole bytes"},
        {"1 8000 zz", "not hex"},
        {"1 FFFF 01 02", "past the end"},
        {"1 8000", "at least one byte"},
        {"sums 1", "takes nothing"},
        {"hello", "expected a memory number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::istringstream in(c.text);
        SettingsMemories m;
        std::string err;
        EXPECT_FALSE(ParseSettingsText(in, 2, m, err));
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        // After a refusal memory 1 must hold nothing, not even a partly read line.
        EXPECT_TRUE(m[0].empty());
    }
}

}  // namespace
}  // namespace panelsim::test

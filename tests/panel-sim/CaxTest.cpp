// Firmware files through the cax library: the program a panel carries and
// the image the report compares the flash with.
#include <gtest/gtest.h>

#include "CaxFile.h"
#include "Panel.h"
#include "Report.h"
#include "support/TestSupport.h"

namespace panelsim::test {
namespace {

TEST(PanelProgramFile, LoadsMainAndStImagesAndComparesWithThem) {
    velmor::test::TempDir dir;
    cax::SynthParams sp;
    sp.model = 0x42;  // CORVANT B3: type 6, ST image kind C
    const cax::Contents c = cax::Synthesize(sp);
    std::string err;
    ASSERT_TRUE(cax::WriteRaw(dir.File("b3.cax"), c.main, c.stKind, c.st, err)) << err;

    PanelConfig cfg;
    cfg.type = 6;
    Panel p(cfg);
    ASSERT_TRUE(LoadProgramFile(p, dir.File("b3.cax"), err)) << err;
    EXPECT_TRUE(std::equal(c.main.begin(), c.main.end(), p.flash.begin()));
    EXPECT_EQ(p.st.Image(), c.st);

    Expected e;
    ASSERT_TRUE(ReadExpected(dir.File("b3.cax"), e));
    auto j = BuildReport(p, nullptr, &e, 0);
    EXPECT_EQ(j["flash"]["expect"]["equal"], true);
    EXPECT_EQ(j["flash"]["expect"]["st_equal"], true);
    p.flash[0x5FFFF] ^= 0x80;
    j = BuildReport(p, nullptr, &e, 0);
    EXPECT_EQ(j["flash"]["expect"]["equal"], false);
    EXPECT_EQ(j["flash"]["expect"]["first_difference"], "0x5FFFF");

    // A file that is not there: a clear error, no crash, nothing loaded.
    Panel fresh;
    EXPECT_FALSE(LoadProgramFile(fresh, dir.File("missing.cax"), err));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(ReadExpected(dir.File("missing.cax"), e));
    j = BuildReport(fresh, nullptr, &e, 0);
    EXPECT_EQ(j["flash"]["expect"]["equal"], false);
    EXPECT_TRUE(j["flash"]["expect"].contains("error"));
}

TEST(PanelProgramFile, TheStFlashIsComparedWithTheFileAndTheFskBytesItHolds) {
    velmor::test::TempDir dir;
    cax::SynthParams sp;
    sp.model = 0x84;  // CORVANT A4-GSM L: type 5, ST image kind B
    const cax::Contents c = cax::Synthesize(sp);
    std::string err;
    ASSERT_TRUE(cax::WriteRaw(dir.File("l.cax"), c.main, c.stKind, c.st, err)) << err;
    Expected e;
    ASSERT_TRUE(ReadExpected(dir.File("l.cax"), e));

    PanelConfig cfg;
    cfg.type = 5;
    cfg.st.fskPlus = 20;
    cfg.st.fskMinus = 30;
    Panel p(cfg);
    // The ST as an update that kept the panel's FSK values leaves it: the
    // file's image with 20 and 30 at 0x27FA4 and its check word again.
    const std::uint32_t fsk = 0x27FA4 - 0x8A00;
    ASSERT_NE(c.st[fsk], 20);
    std::vector<std::uint8_t> img = c.st;
    img[fsk] = 20;
    img[fsk + 1] = 30;
    cax::SetStCheckWord(img, cax::StKind::B);
    std::copy(img.begin(), img.end(), p.st.flash.begin() + 0x8A00);

    auto j = BuildReport(p, nullptr, &e, 0);
    EXPECT_EQ(j["flash"]["expect"]["st_equal"], false);
    EXPECT_EQ(j["flash"]["expect"]["st_equal_with_fsk"], true);
    EXPECT_EQ(j["st"]["fsk"], (nlohmann::json{20, 30}));
    EXPECT_EQ(j["st"]["fsk_at_start"], (nlohmann::json{20, 30}));
    // FSK bytes changed without the check word: not what an update leaves.
    p.st.flash[0x27FA4] = 21;
    j = BuildReport(p, nullptr, &e, 0);
    EXPECT_EQ(j["flash"]["expect"]["st_equal_with_fsk"], false);
}

}  // namespace
}  // namespace panelsim::test

// An unattended update of a CORVANT A4-GSM S from 1.08 to 1.21 by the real
// program against panel-sim on a pseudo-terminal: the settings memories the
// emulator dumps afterwards hold the converted bytes, with every page sum
// consistent, and the panel carries the new program.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/E2eRig.h"

namespace velmor::test {
namespace {

// The panel's settings before the update, in panel-sim's text form: one
// item per conversion that a 1.08 -> 1.21 update of a type 4 panel runs.
constexpr const char* kSettings = R"(# a CORVANT A4-GSM S at 1.08
2 D962 17 00                 # 1: a temperature device in slots 2 and 3
2 D996 112233 112233         #    the same serial number in both
1 F580 81AB00CD0078          #    A = 0x1AB, B = 0xCD, C = 120
1 7988 1111111111111111      # 2: cleared for 1.12
1 F166 01                    # 3: S1 selects index 0
1 F169 01                    #    S3
1 CCE0 A1A2                  #    P, P + 1
1 CCC0 A3                    #    R1 to R4
1 CCC8 A4
1 CCD0 A5
1 CCD8 A6
1 EEE8 02                    # 6: the DA entry from bit 1, the DB entry from bit 0
2 BF88 55555555
1 F0D0 7777777777777777      # 7: cleared for 1.11
1 F123 13
1 C426 4445
1 9C80 03                    # 8: bit 0 cleared
1 9CFF FF
sums
)";

// The memories of a settings dump: "<memory> <address> <bytes>" lines.
bool ParseDump(const std::string& path, std::array<std::vector<std::uint8_t>, 2>& mem) {
    for (auto& m : mem) m.assign(0x10000, 0x00);
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        int memory = 0;
        std::string address;
        if (!(words >> memory >> address) || (memory != 1 && memory != 2)) continue;
        std::size_t a = std::stoul(address, nullptr, 16);
        for (std::string b; words >> b && a < 0x10000; ++a)
            mem[static_cast<std::size_t>(memory - 1)][a] = static_cast<std::uint8_t>(std::stoul(b, nullptr, 16));
    }
    return true;
}

class SettingsConversionRun : public E2eRig {
protected:
    void SetUp() override {
        E2eRig::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(Synth({"--model", "4", "--version", "1.21"}, "fw.cax"));
        ASSERT_TRUE(Synth({"--model", "4", "--version", "1.08"}, "panel.cax"));
        std::ofstream(dir.File("settings.txt")) << kSettings;
    }

    SimProcess panel;
};

TEST_F(SettingsConversionRun, UnattendedUpdateFrom108To121ConvertsTheSettings) {
    ASSERT_TRUE(StartPanel(panel, 1,
                           {"--type", "4", "--chip", "5", "--starter", "5.2", "--starter-lang", "0x0F", "--program",
                            Q(dir.File("panel.cax")), "--settings", Q(dir.File("settings.txt")), "--dump-settings",
                            Q(dir.File("after.txt")), "--expect", Q(dir.File("fw.cax"))}))
        << panel.Output().toStdString();

    const Ended run = Run({dir.File("fw.cax"), "1"}, kSessionRunMs);
    ASSERT_TRUE(run.byItself) << "velmor-fr did not end by itself: " << run.Output();
    EXPECT_EQ(run.code, 6) << "the panel was written: " << run.Output();

    panel.Stop();  // the report and the dump are written at exit
    const auto r = Report(1);
    ASSERT_TRUE(r.is_object()) << panel.Output().toStdString();
    EXPECT_EQ(r["settings"]["consistent"], true) << r["settings"].dump();
    EXPECT_EQ(r["flash"]["expect"]["equal"], true) << "the new program is in the panel";

    std::array<std::vector<std::uint8_t>, 2> m;
    ASSERT_TRUE(ParseDump(dir.File("after.txt"), m));
    auto bytes = [&](int memory, std::uint16_t a, std::size_t n) {
        const auto& v = m[static_cast<std::size_t>(memory - 1)];
        return std::vector<std::uint8_t>(v.begin() + a, v.begin() + a + static_cast<std::ptrdiff_t>(n));
    };
    using B = std::vector<std::uint8_t>;
    // 1: the new format, T = C - 110 = 10 twice.
    EXPECT_EQ(bytes(1, 0xF580, 6), (B{0x01, 0xAB, 10, 0x80, 0xCD, 10}));
    // 2
    EXPECT_EQ(bytes(1, 0x7988, 8), B(8, 0x00));
    // 3: index 0 moved to memory 2 and cleared in memory 1.
    EXPECT_EQ((B{m[1][0xBE2E], m[1][0xBE36], m[1][0xBE3E], m[1][0xBE46], m[1][0xBE4E], m[1][0xBE56]}),
              (B{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}));
    EXPECT_EQ((B{m[0][0xCCE0], m[0][0xCCE1], m[0][0xCCC0], m[0][0xCCC8], m[0][0xCCD0], m[0][0xCCD8]}), B(6, 0x00));
    // 6
    EXPECT_EQ(bytes(2, 0xBF40, 4), B(4, 0xFF));
    EXPECT_EQ(bytes(2, 0xBF88, 4), B(4, 0x00));
    // 7
    EXPECT_EQ(bytes(1, 0xF0D0, 8), B(8, 0x00));
    EXPECT_EQ(bytes(1, 0xC426, 2), (B{0x00, 0x45}));
    // 8
    EXPECT_EQ(m[0][0x9C80], 0x02);
    EXPECT_EQ(m[0][0x9CFF], 0xFE);
}

}  // namespace
}  // namespace velmor::test

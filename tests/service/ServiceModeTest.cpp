// The service mode marker, the session log and the build settings.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "session/ServiceGlue.h"
#include "support/TestSupport.h"

namespace velmor {
namespace {

using test::TempDir;
using test::TestRig;

// Binary mode keeps "\r\n" as two bytes on Windows too, and trunc replaces what an earlier call
// wrote.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

// A missing file reads as an empty string, the same as an empty file, so a comparison with
// expected text fails in both cases.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The length is 9: seven characters, then CR and LF.
const std::string kCode("Mode 93\r\n", 9);

struct MarkerCase {
    const char* name;
    std::string content;
    bool expected;
};

// The whole content has to match: the ten bytes of the second case fail although they start with
// the code.
TEST(ServiceMode, MarkerMustHoldExactlyTheCode) {
    const MarkerCase cases[] = {
        {"the code", kCode, true},
        {"code and another line end", kCode + "\n", false},
        {"other letter case", std::string("mode 93\r\n", 9), false},
        {"without the line feed", std::string("Mode 93\r", 8), false},
        {"nine other bytes", std::string("Mode 94\r\n", 9), false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder and rig for each case, because a context keeps the first answer ServiceMode
        // gave it.
        TempDir dir;
        TestRig rig;
        rig.ctx.input.settings.markerPath = dir.File("test.cfg");
        WriteFile(rig.ctx.input.settings.markerPath, c.content);
        EXPECT_EQ(ServiceMode(rig.ctx), c.expected);
    }
}

// Three ways to have no readable marker, each on its own rig since the answer sticks to the
// context.
TEST(ServiceMode, MissingOrUnreadableMarkerMeansNormalMode) {
    TempDir dir;
    TestRig rig;
    rig.ctx.input.settings.markerPath = dir.File("absent.cfg");
    EXPECT_FALSE(ServiceMode(rig.ctx));

    TestRig rig2;
    rig2.ctx.input.settings.markerPath = dir.path();  // a folder
    EXPECT_FALSE(ServiceMode(rig2.ctx));

    TestRig rig3;  // no marker path at all
    EXPECT_FALSE(ServiceMode(rig3.ctx));
}

// The first call settles the answer in both directions: a marker written after a false or removed
// after a true changes nothing for that context.
TEST(ServiceMode, AnswerIsFixedForTheWholeRun) {
    TempDir dir;
    const std::string marker = dir.File("test.cfg");

    TestRig off;
    off.ctx.input.settings.markerPath = marker;
    EXPECT_FALSE(ServiceMode(off.ctx));
    WriteFile(marker, kCode);
    EXPECT_FALSE(ServiceMode(off.ctx));

    TestRig on;
    on.ctx.input.settings.markerPath = marker;
    EXPECT_TRUE(ServiceMode(on.ctx));
    std::filesystem::remove(marker);
    EXPECT_TRUE(ServiceMode(on.ctx));
}

// The expected bytes come from the settings, so a marker holding another code is accepted once the
// setting names it.
TEST(ServiceMode, CodeIsABuildSetting) {
    TempDir dir;
    TestRig rig;
    rig.ctx.input.settings.markerPath = dir.File("test.cfg");
    rig.ctx.input.settings.serviceModeCode = "SERVICE\r\n";
    WriteFile(rig.ctx.input.settings.markerPath, "SERVICE\r\n");
    EXPECT_TRUE(ServiceMode(rig.ctx));
}

// --- session log -----------------------------------------------------------

std::tm At(int year, int month, int day, int h, int m, int s) {
    // std::tm counts years from 1900 and months from 0, so June 2022 is stored as 122 and 5.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    return tm;
}

// Service mode is preset here, so the log tests need no marker file. The time callback holds this
// rig's address and reads `now` at each call: a test can move the date between lines, but a copied
// rig would still point at the old one.
struct LogRig {
    LogRig() {
        rig.ctx.serviceModeTested = true;
        rig.ctx.serviceMode = true;
        // The folder setting carries its own separator at the end, as the build settings test also
        // demands.
        rig.ctx.input.settings.logFolder = dir.path() + "/";
        rig.ctx.input.settings.localTime = [this] { return now; };
    }
    TempDir dir;
    TestRig rig;
    std::tm now = At(2022, 6, 5, 14, 3, 9);
};

TEST(SessionLog, MonthlyFileAndLineFormat) {
    LogRig log;
    LogLine(log.rig.ctx, "CORVANT B3 v1.20 -> CORVANT B3 v1.21");
    log.now = At(2022, 6, 30, 23, 59, 59);
    LogLine(log.rig.ctx, "second");
    EXPECT_EQ(ReadFile(log.dir.File("VELMOR_2022_06.log")),
              "2022-06-05 14:03:09: CORVANT B3 v1.20 -> CORVANT B3 v1.21\r\n"
              "2022-06-30 23:59:59: second\r\n");

    // One second after the last June line the name changes, and the July file starts with just its
    // own line.
    log.now = At(2022, 7, 1, 0, 0, 0);
    LogLine(log.rig.ctx, "next month");
    EXPECT_EQ(ReadFile(log.dir.File("VELMOR_2022_07.log")), "2022-07-01 00:00:00: next month\r\n");
}

TEST(SessionLog, LongTextIsCutToA255CharacterLine) {
    LogRig log;
    LogLine(log.rig.ctx, std::string(300, 'x'));
    const std::string content = ReadFile(log.dir.File("VELMOR_2022_06.log"));
    // The stamp takes 21 characters, which leaves 234 of the 300 for text: 21 + 234 = 255, and the
    // line end makes 257.
    ASSERT_EQ(content.size(), 257u);
    EXPECT_EQ(content.substr(0, 21), "2022-06-05 14:03:09: ");
    EXPECT_EQ(content.substr(21, 234), std::string(234, 'x'));
    EXPECT_EQ(content.substr(255), "\r\n");
}

// A lost log line must not disturb the session: no folder appears and the window gets neither a
// call nor a box.
TEST(SessionLog, MissingFolderIsNeitherCreatedNorReported) {
    LogRig log;
    log.rig.ctx.input.settings.logFolder = log.dir.File("VELMOR_LOG") + "/";
    LogLine(log.rig.ctx, "lost");
    EXPECT_FALSE(std::filesystem::exists(log.dir.File("VELMOR_LOG")));
    EXPECT_TRUE(log.rig.window.calls.empty());
    EXPECT_TRUE(log.rig.window.boxes.empty());
}

TEST(SessionLog, NothingOutsideServiceMode) {
    LogRig log;
    log.rig.ctx.serviceMode = false;
    LogLine(log.rig.ctx, "text");
    EXPECT_TRUE(std::filesystem::is_empty(log.dir.path()));
}

TEST(SessionLog, SystemClockNamesTheCurrentMonth) {
    LogRig log;
    // Without a callback the log has to take the date from the system clock.
    log.rig.ctx.input.settings.localTime = nullptr;
    auto monthFile = [&] {
        const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        char name[32];
        std::strftime(name, sizeof name, "VELMOR_%Y_%m.log", std::localtime(&t));
        return log.dir.File(name);
    };
    // The name is taken before and after the write, so a month that turns between the two does not
    // fail the test.
    const std::string before = monthFile();
    LogLine(log.rig.ctx, "now");
    const std::string after = monthFile();
    EXPECT_TRUE(std::filesystem::exists(before) || std::filesystem::exists(after));
}

// --- build settings ----------------------------------------------------------

TEST(BuildSettings, DefaultsOfThisBuild) {
    Settings s;
    FillBuildSettings(s);
    EXPECT_EQ(s.serviceModeCode.size(), 9u);
    EXPECT_FALSE(s.markerPath.empty());
    // Fatal when empty, because back() on an empty string is undefined.
    ASSERT_FALSE(s.logFolder.empty());
    EXPECT_TRUE(s.logFolder.back() == '/' || s.logFolder.back() == '\\');
    EXPECT_GT(s.permissionPort, 0);
    // Test builds never reach for anything but loopback.
    const bool loopback = s.permissionHost.rfind("127.", 0) == 0 || s.permissionHost == "localhost" ||
                          s.permissionHost == "::1";
    EXPECT_TRUE(loopback) << "the built-in permission server of a test build must be loopback";
}

}  // namespace
}  // namespace velmor

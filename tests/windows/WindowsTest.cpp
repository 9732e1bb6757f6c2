// What the Windows build does differently: the build's marker file and log
// folder on the C: drive, the program folder, the COMn names as they stand,
// and firmware file names in UTF-8, which the core hands to the system's wide
// calls (any letter, whatever the code page).
//
// The tests that write to C:\ run under wine only (its C: drive is a folder
// of the build tree); on a real Windows machine they skip.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CaxFile.h"
#include "firmware/FileStream.h"
#include "firmware/Loader.h"
#include "platform/FileSystem.h"
#include "protocol/FakeSerial.h"
#include "service/ServiceDoubles.h"
#include "service/Service.h"
#include "service/Settings.h"
#include "session/FileCheck.h"
#include "session/ServiceGlue.h"
#include "shell/CommandLine.h"
#include "support/TestSupport.h"

namespace velmor {
namespace {

using test::TempDir;
using test::TestRig;

bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A name in the system's code page, as GetCommandLineA and the ANSI file
// dialog give it; false when the code page has no letter for a character.
bool InCodePage(const std::wstring& w, std::string& out) {
    BOOL lossy = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, nullptr, 0, nullptr, &lossy);
    if (n <= 0 || lossy) return false;
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, s.data(), n, nullptr, &lossy);
    s.resize(static_cast<std::size_t>(n - 1));
    out = s;
    return !lossy;
}

std::wstring Wide(const std::string& s) {
    const int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, w.data(), n);
    w.resize(w.size() - 1);
    return w;
}

// Files written and read by the system's wide names, so that no conversion
// of the code under test takes part.
bool WriteWide(const std::wstring& path, const std::string& bytes) {
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

std::string ReadWide(const std::wstring& path) {
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (f == nullptr) return "<missing>";
    std::string s;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
    return s;
}

// UTF-8 and UTF-16 by the system's own conversion, as a shell hands names
// to the core and takes them back.
std::string Utf8(const std::wstring& w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), n, nullptr, nullptr);
    s.resize(s.size() - 1);
    return s;
}

std::wstring WideFromUtf8(const std::string& s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
    w.resize(w.size() - 1);
    return w;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The names in a folder, as the system lists them.
std::vector<std::wstring> Listing(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW d;
    const HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring n = d.cFileName;
        if (n != L"." && n != L"..") names.push_back(n);
    } while (FindNextFileW(h, &d));
    FindClose(h);
    return names;
}

// The full name as the system completes it, in UTF-8.
std::string FullPathName(const std::wstring& name) {
    wchar_t buf[MAX_PATH * 2];
    const DWORD n = GetFullPathNameW(name.c_str(), MAX_PATH * 2, buf, nullptr);
    return n > 0 && n < MAX_PATH * 2 ? Utf8(std::wstring(buf, n)) : std::string();
}

std::tm June2nd2022() {
    std::tm tm{};
    tm.tm_year = 122;
    tm.tm_mon = 5;
    tm.tm_mday = 2;
    tm.tm_hour = 10;
    tm.tm_min = 11;
    tm.tm_sec = 12;
    return tm;
}

// --- the build's paths ----------------------------------------------------------

TEST(WindowsBuild, MarkerAndLogPathsAreTheFixedWindowsPaths) {
    Settings s;
    FillBuildSettings(s);
    EXPECT_EQ(s.markerPath, "c:\\windows\\test.cfg");
    EXPECT_EQ(s.logFolder, "C:\\VELMOR_LOG\\");
}

// The marker and the log where the Windows build looks for them: wine's C:
// drive. Leaves C:\ as it found it.
class CDrive : public ::testing::Test {
protected:
    static constexpr const wchar_t* kMarker = L"C:\\windows\\test.cfg";
    static constexpr const wchar_t* kLogFolder = L"C:\\VELMOR_LOG";

    void SetUp() override {
        if (!UnderWine()) GTEST_SKIP() << "writes to C:\\windows: under wine only";
        Clear();  // what a run that crashed may have left in the prefix
        ASSERT_FALSE(Exists(kMarker));
        ASSERT_FALSE(Exists(kLogFolder));
        FillBuildSettings(rig.ctx.input.settings);
        rig.ctx.input.settings.localTime = June2nd2022;
    }
    void TearDown() override {
        if (UnderWine()) Clear();
    }
    static void Clear() {
        DeleteFileW(kMarker);
        for (const auto& n : Listing(kLogFolder)) DeleteFileW((std::wstring(kLogFolder) + L"\\" + n).c_str());
        RemoveDirectoryW(kLogFolder);
    }
    TestRig rig;
};

TEST_F(CDrive, MarkerSwitchesServiceModeOnAndTheLogGoesToTheMonthlyFile) {
    ASSERT_TRUE(WriteWide(kMarker, "Mode 93\r\n"));
    EXPECT_TRUE(ServiceMode(rig.ctx));

    // No folder: nothing is written and the folder is not made.
    LogLine(rig.ctx, "1.20 -> 1.21");
    EXPECT_FALSE(Exists(kLogFolder));

    ASSERT_TRUE(CreateDirectoryW(kLogFolder, nullptr));
    LogLine(rig.ctx, "1.20 -> 1.21");
    LogLine(rig.ctx, "1.21 -> 1.21");
    EXPECT_EQ(Listing(kLogFolder), std::vector<std::wstring>{L"VELMOR_2022_06.log"});
    EXPECT_EQ(ReadWide(std::wstring(kLogFolder) + L"\\VELMOR_2022_06.log"),
              "2022-06-02 10:11:12: 1.20 -> 1.21\r\n"
              "2022-06-02 10:11:12: 1.21 -> 1.21\r\n");
}

TEST_F(CDrive, MarkerWithTheCodeAndOneMoreLineEndIsNormalMode) {
    ASSERT_TRUE(WriteWide(kMarker, "Mode 93\r\n\r\n"));
    EXPECT_FALSE(ServiceMode(rig.ctx));
    ASSERT_TRUE(CreateDirectoryW(kLogFolder, nullptr));
    LogLine(rig.ctx, "1.20 -> 1.21");
    EXPECT_TRUE(Listing(kLogFolder).empty());
}

// --- the program folder -----------------------------------------------------------

TEST(WindowsProgramFolder, FileDialogStartsInTheProgramFolder) {
    const struct {
        std::string folder, preset;
    } cases[] = {
        {"C:\\Program Files\\VELMOR", "C:\\Program Files\\VELMOR\\*.cax"},
        {"C:\\VELMOR\\", "C:\\VELMOR\\*.cax"},
        {"\\\\server\\tools\\VELMOR", "\\\\server\\tools\\VELMOR\\*.cax"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        TestRig rig;
        rig.ctx.input.settings.programFolder = c.folder;
        EXPECT_FALSE(OpenFile(rig.ctx, true));  // the dialog is cancelled
        const auto dialogs = rig.window.Ops("FileOpenDialog");
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].text, c.preset);
    }
}

// "ISS.txt" beside the program, in folders named in the system's code page.
TEST(WindowsProgramFolder, EndpointFileBesideTheProgram) {
    for (const std::wstring folderName : {L"VELMOR", L"Outils \u00e9t\u00e9", L"Outils \u2013 VELMOR"}) {
        std::string folderAcp;
        TempDir dir;
        const std::wstring folder = Wide(dir.path()) + L"\\" + folderName;
        if (!InCodePage(folder, folderAcp)) continue;  // a letter this code page lacks
        SCOPED_TRACE(folderAcp);
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        ASSERT_TRUE(WriteWide(folder + L"\\ISS.txt", "127.0.0.1:4001\r\n"));

        test::ScriptedTcp tcp;
        TestRig rig(EditionFr(), nullptr, &tcp);
        rig.ctx.serviceModeTested = true;
        rig.ctx.serviceMode = true;
        rig.ctx.input.settings.programFolder = folderAcp;
        rig.ctx.input.settings.permissionHost = "127.0.0.9";
        rig.ctx.input.settings.permissionPort = 60789;
        rig.window.onPump = [&rig] { rig.ctx.asked.stop = true; };
        EXPECT_FALSE(PermissionCheck(rig.ctx, 0, true));
        ASSERT_EQ(tcp.connects.size(), 1u);
        EXPECT_EQ(tcp.connects[0].first, "127.0.0.1");
        EXPECT_EQ(tcp.connects[0].second, 4001);

        DeleteFileW((folder + L"\\ISS.txt").c_str());
        RemoveDirectoryW(folder.c_str());
    }
}

// --- ports ----------------------------------------------------------------------

// Windows names its ports COM1..COM255: the number on the command line gives
// the name the serial device opens, with nothing resolved in between.
TEST(WindowsPorts, CommandLinePortIsOpenedByItsComName) {
    for (const char* number : {"1", "9", "10", "255"}) {
        SCOPED_TRACE(number);
        const CommandLine cl = ParseCommandLine(
            {"fw.cax", number}, [] { return false; }, [] { return false; });
        ASSERT_EQ(cl.path, RunPath::Unattended);
        test::FakeSerial serial;
        TestRig rig(EditionFr(), &serial);
        serial.clock = &rig.clock;
        rig.ctx.rs.selectedPort = cl.port;
        ASSERT_TRUE(rig.ctx.rs.RSinit(12, 'N'));
        EXPECT_EQ(serial.name, std::string("COM") + number);
    }
}

// --- file names in UTF-8 ----------------------------------------------------------

class SystemFileNames : public ::testing::Test {
protected:
    // A good firmware file under the given name in the temporary folder;
    // its full name in UTF-8.
    std::string Make(const std::wstring& name) {
        const std::wstring path = Folder() + L"\\" + name;
        cax::SynthParams p;
        p.model = 0x43;
        const cax::Contents c = cax::Synthesize(p);
        std::string error;
        const std::string plain = dir.File("made.cax");
        EXPECT_TRUE(cax::Write(plain, c.main, c.stKind, c.st, error)) << error;
        EXPECT_TRUE(MoveFileW(WideFromUtf8(plain).c_str(), path.c_str()));
        return Utf8(path);
    }
    std::wstring Folder() const { return WideFromUtf8(dir.path()); }

    TempDir dir;
};

// Every name is checked and opened, whatever letters the code page has.
const std::wstring kNames[] = {
    L"B4 1.21.cax",
    L"Mise \u00e0 jour \u00e9t\u00e9.cax",  // letters the code page and Latin-1 share
    L"B4 \u2013 \u20ac \u0152uvre.cax",    // letters Latin-1 does not have
    L"\u041f\u0440\u043e\u0448\u0438\u0432\u043a\u0430 \U0001F4BE.cax",  // no Western code page, a surrogate pair
};

TEST_F(SystemFileNames, LoaderOpensTheFile) {
    for (const auto& name : kNames) {
        const std::string path = Make(name);
        SCOPED_TRACE(path);
        bool stop = false;
        FirmwareImage image;
        EXPECT_EQ(LoadFirmware(path, image, LoadControl(stop)), LoadFault::None);
    }
}

TEST_F(SystemFileNames, FileCheckKeepsTheFullNameAsTheSystemGivesIt) {
    for (const auto& name : kNames) {
        const std::string path = Make(name);
        SCOPED_TRACE(path);
        TestRig rig;
        rig.ctx.input.file.selectedFileName = path;
        EXPECT_TRUE(OpenFile(rig.ctx, false)) << testing::PrintToString(rig.window.boxes);
        EXPECT_EQ(rig.ctx.input.file.selectedFileName, path);
        EXPECT_EQ(rig.ctx.input.file.selectedFileName, FullPathName(Folder() + L"\\" + name));
        EXPECT_EQ(rig.window.statusPanel[0], " " + path);
    }
}

// A name relative to the current folder (as a command line often gives it)
// becomes the full name, as the system completes it.
TEST_F(SystemFileNames, RelativeNameBecomesTheFullName) {
    wchar_t was[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, was), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(Folder().c_str()));
    for (const auto& name : kNames) {
        const std::string path = Make(name);
        SCOPED_TRACE(path);
        const std::wstring leaf = Folder().substr(Folder().rfind(L'\\') + 1);
        for (const std::wstring& relative : {name, L".\\" + name, L"..\\" + leaf + L"/" + name}) {
            TestRig rig;
            rig.ctx.input.file.selectedFileName = Utf8(relative);
            EXPECT_TRUE(OpenFile(rig.ctx, false)) << testing::PrintToString(rig.window.boxes);
            EXPECT_EQ(rig.ctx.input.file.selectedFileName, FullPathName(relative));
            EXPECT_EQ(rig.ctx.input.file.selectedFileName, path);
        }
    }
    SetCurrentDirectoryW(was);
}

// A name that is no valid UTF-8 names no file, even where a file has those
// bytes as its name in the code page: the check refuses it as a missing file
// and nothing is opened.
TEST_F(SystemFileNames, NameThatIsNoUtf8OpensNothing) {
    const std::wstring acpName = L"Mise \u00e0 jour \u00e9t\u00e9.cax";
    Make(acpName);
    const std::wstring full = Folder() + L"\\" + acpName;
    std::string acp;
    BOOL lossy = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, 0, full.c_str(), -1, nullptr, 0, nullptr, &lossy);
    ASSERT_GT(n, 0);
    acp.resize(static_cast<std::size_t>(n));
    WideCharToMultiByte(CP_ACP, 0, full.c_str(), -1, acp.data(), n, nullptr, &lossy);
    acp.resize(acp.size() - 1);

    struct Row {
        const char* what;
        std::string name;
    };
    std::vector<Row> rows = {
        {"a stray byte", dir.File("fw\xE9\xFF.cax")},
        {"a cut sequence", dir.File("fw\xE2\x82")},
        {"an encoded surrogate", dir.File("fw\xED\xA0\x80.cax")},
        // Up to the NUL the name of the file that is there.
        {"a NUL inside", Utf8(full) + std::string(1, '\0') + ".bak"},
    };
    if (GetACP() != CP_UTF8) rows.push_back({"the name in the code page", acp});
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_FALSE(FileStream(r.name, FileStream::fmOpenRead).IsOpen());
        EXPECT_FALSE(RegularFile(r.name).Regular());
        bool stop = false;
        int failures = 0;
        LoadControl control(stop);
        control.openFailed = [&failures] { ++failures; };
        FirmwareImage image;
        EXPECT_EQ(LoadFirmware(r.name, image, control), LoadFault::NotOpened);
        EXPECT_EQ(failures, 4);

        TestRig rig;
        rig.ctx.input.file.selectedFileName = r.name;
        EXPECT_FALSE(OpenFile(rig.ctx, false));
        EXPECT_EQ(rig.window.boxes, (std::vector<std::string>{"Selected file does not exist.\n(" + r.name + ")"}));
        EXPECT_EQ(rig.ctx.exitCode, exitcode::kFileRefused);
    }
}

}  // namespace
}  // namespace velmor

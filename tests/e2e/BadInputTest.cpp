// The real program as a script author drives it, with the inputs that go
// wrong: error boxes on a machine with no screen, files and ports that are
// not what they should be, a damaged file. Every run must end by itself with
// its exit code; what a box would have said is on standard error. These runs
// are quick and also run in the sanitizer build, where bad input is most
// likely to show a memory fault.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/E2eRig.h"

namespace velmor::test {
namespace {

namespace fs = std::filesystem;

const char kNotThere[] = "Error: Selected file does not exist.\n(";
const char kNoScreen[] = "No screen to show the window on: the program ends.";

class BadInput : public E2eRig {
protected:
    void SetUp() override {
        E2eRig::SetUp();
        if (IsSkipped()) return;
        MakeB4Files();
    }

    // A CORVANT B4 with a French Starter 5.2 on the alias COMn, with extra
    // emulator options.
    bool StartPanel(SimProcess& panel, int com, const QStringList& extra = {}) {
        return E2eRig::StartPanel(panel, com, B4Panel() + extra);
    }
};

TEST_F(BadInput, ErrorBoxWithNoScreenGoesToStandardError) {
    ASSERT_TRUE(Synth({"--model", "0x43", "--version", "1.22"}, "new.cax"));
    const std::string missing = dir.File("missing.cax");
    struct Row {
        const char* name;
        std::function<void(QProcessEnvironment&)> env;
        std::string file;
        int code;
        std::string text;
    } rows[] = {
        {"offscreen platform", {}, missing, 1, kNotThere + missing + ")\n"},
        {"minimal platform", [](QProcessEnvironment& e) { e.insert("QT_QPA_PLATFORM", "minimal"); }, missing, 1,
         kNotThere + missing + ")\n"},
        {"no display at all",
         [](QProcessEnvironment& e) {
             e.remove("QT_QPA_PLATFORM");
             e.remove("DISPLAY");
             e.remove("WAYLAND_DISPLAY");
         },
         missing, 1, kNotThere + missing + ")\n"},
        // The display's socket is a path of the test's own folder that
        // does not exist: no X server beside this run can serve it.
        {"an X display nobody serves",
         [this](QProcessEnvironment& e) {
             e.remove("QT_QPA_PLATFORM");
             e.remove("WAYLAND_DISPLAY");
             e.insert("DISPLAY", Q(dir.File("no-x-server") + ":0"));
         },
         missing, 1, kNotThere + missing + ")\n"},
        // A file this program cannot use: the run ends with 1.
        {"file version above 1.21", {}, dir.File("new.cax"), 1,
         "Error: Program works with  1.00 - 1.21  versions only !\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Ended r = Run({row.file, "1"}, kQuickRunMs, row.env);
        ASSERT_TRUE(r.byItself) << "the box waited for a click nobody can give";
        EXPECT_EQ(r.code, row.code);
        EXPECT_TRUE(Has(r.err, row.text)) << r.err;
    }
}

TEST_F(BadInput, FileArgumentsThatAreNoFirmwareFile) {
    // A FIFO nobody writes to, a folder, an empty file, a huge file, a path
    // longer than an argument may be, and a good file whose name is no
    // UTF-8. COM1 has no alias: a file that passed its check ends with 2.
    ASSERT_EQ(::mkfifo(dir.File("pipe.cax").c_str(), 0600), 0);
    fs::create_directory(dir.File("dir.cax"));
    { std::ofstream(dir.File("empty.cax")); }
    { std::ofstream(dir.File("huge.cax")) << 'x'; }
    fs::resize_file(dir.File("huge.cax"), 6ull << 30);
    std::string deep = dir.File("d");
    while (deep.size() < 300) deep += "/" + std::string(60, 'd');
    fs::create_directories(deep);
    fs::copy_file(dir.File("fw.cax"), deep + "/fw.cax");
    const std::string latin1 = dir.File("fw\xE9.cax");
    fs::copy_file(dir.File("fw.cax"), latin1);

    struct Row {
        const char* name;
        std::string file;
        int code;
        std::string err;  // what standard error must hold ("" for nothing)
    } rows[] = {
        {"FIFO", dir.File("pipe.cax"), 1, kNotThere + dir.File("pipe.cax") + ")"},
        {"folder", dir.File("dir.cax"), 1, kNotThere + dir.File("dir.cax") + ")"},
        // Refused by the check (status list only, no box).
        {"empty file", dir.File("empty.cax"), 1, ""},
        {"huge file", dir.File("huge.cax"), 1, ""},
        // Cut to 255 characters, the name names nothing (and the box's text
        // is cut at 255 characters in turn).
        {"path longer than 255", deep + "/fw.cax", 1, kNotThere + deep.substr(0, 200)},
        {"name with the byte 0xE9", latin1, 2, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Ended r = Run({row.file, "1"});
        ASSERT_TRUE(r.byItself) << "the run did not end";
        EXPECT_EQ(r.code, row.code);
        if (!row.err.empty()) {
            EXPECT_TRUE(Has(r.err, row.err)) << r.err;
        } else {
            EXPECT_FALSE(Has(r.err, "Error:")) << r.err;
        }
    }
}

TEST_F(BadInput, PortArguments) {
    // COM1 is a panel; the other aliases point at a regular file, at nothing
    // and at a folder.
    SimProcess panel;
    ASSERT_TRUE(StartPanel(panel, 1)) << panel.Output().toStdString();
    { std::ofstream(dir.File("plain")); }
    fs::create_symlink(dir.File("plain"), dir.File("ports/COM5"));
    fs::create_symlink(dir.File("gone"), dir.File("ports/COM6"));
    fs::create_symlink(dir.path(), dir.File("ports/COM7"));
    { std::ofstream(dir.File("ports-file")) << "COM1\n"; }

    const std::string fw = dir.File("fw.cax");
    const std::string aboutAndEnd = std::string("Information: VELMOR");
    struct Row {
        const char* name;
        std::string port;
        std::function<void(QProcessEnvironment&)> env;
        int code;
        std::string err;
        // The one line on standard error, and the record's port_error; "*"
        // at its end stands for the system's words (in the system's language).
        std::string portError;
    } rows[] = {
        {"port 0: interactive start, nothing to click", "0", {}, 0, kNoScreen, ""},
        {"port 256: interactive start, nothing to click", "256", {}, 0, kNoScreen, ""},
        {"alias at a regular file", "5", {}, 2, "", "COM5 does not open: *"},
        {"alias at nothing", "6", {}, 2, "", "COM6 does not open: no such port"},
        {"alias at a folder", "7", {}, 2, "", "COM7 does not open: *"},
        {"no alias", "2", {}, 2, "", "COM2 does not open: no such port"},
        {"VELMOR_PORTS names a file", "1",
         [this](QProcessEnvironment& e) { e.insert("VELMOR_PORTS", Q(dir.File("ports-file"))); }, 2, "",
         "COM1 does not open: no such port"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(dir.File("port.json"));
        const Ended r = Run({fw, row.port}, kQuickRunMs, [&](QProcessEnvironment& e) {
            if (row.env) row.env(e);
            e.insert("VELMOR_REPORT", Q(dir.File("port.json")));
        });
        ASSERT_TRUE(r.byItself) << "the run did not end";
        EXPECT_EQ(r.code, row.code);
        if (!row.err.empty()) {
            EXPECT_TRUE(Has(r.err, aboutAndEnd)) << "the About box's text: " << r.err;
            EXPECT_TRUE(Has(r.err, row.err)) << r.err;
        }
        if (!row.portError.empty()) {
            // What the system said stands where the row has "*".
            std::string expected = row.portError;
            if (expected.back() == '*') {
                expected.pop_back();
                ASSERT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
                expected = r.err.substr(0, r.err.size() - 1);
                EXPECT_GT(expected.size(), row.portError.size()) << "the system's words are there";
                EXPECT_FALSE(Has(expected, "no such port") || Has(expected, "in use")) << expected;
            }
            EXPECT_EQ(r.err, expected + "\n") << "the reason, once, and nothing else";
            std::ifstream in(dir.File("port.json"));
            const auto rec = nlohmann::json::parse(in, nullptr, false);
            ASSERT_TRUE(rec.is_object());
            ASSERT_EQ(rec["sessions"].size(), 1u);
            EXPECT_EQ(rec["sessions"][0]["port_error"], expected);
            EXPECT_EQ(rec["sessions"][0]["link_speed"], nullptr);
            EXPECT_EQ(rec["sessions"][0]["line_seen"], nullptr);
        }
    }
    EXPECT_EQ(fs::file_size(dir.File("plain")), 0u) << "nothing was written into the file an alias points at";

    // Nine digits name COM1: the panel is identified.
    const Ended r = Run({fw, "000000001"});
    ASSERT_TRUE(r.byItself);
    EXPECT_NE(r.code, 2);
    panel.Stop();
    const auto rep = Report(1);
    ASSERT_TRUE(rep.is_object()) << panel.Output().toStdString();
    EXPECT_EQ(rep["requests"].value("0x61", 0), 1) << "one identify command: " << rep["requests"].dump();
}

TEST_F(BadInput, DamagedFileOrMissingPortEndsByItselfWithItsCode) {
    // A file whose image no longer passes its check is refused without a box.
    std::vector<char> bytes;
    {
        std::ifstream in(dir.File("fw.cax"), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(bytes.size(), 0x30000u);
    bytes[0x30000] ^= 0x5A;
    {
        std::ofstream out(dir.File("bad.cax"), std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    struct Case {
        const char* file;
        const char* port;
        int exitCode;
    } cases[] = {
        {"bad.cax", "1", 1},  // the file failed its checks
        {"fw.cax", "2", 2},   // COM2 has no alias: the port does not open
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " on COM" + c.port);
        std::filesystem::remove(ReportPath(1));
        SimProcess panel;
        ASSERT_TRUE(StartPanel(panel, 1, {"--reg", "FEFF030000000000", "--expect", Q(dir.File("fw.cax"))}))
            << panel.Output().toStdString();
        const Ended run = Run({dir.File(c.file), c.port});
        ASSERT_TRUE(run.byItself) << "velmor-fr did not end by itself: " << run.Output();
        EXPECT_EQ(run.code, c.exitCode);

        panel.Stop();
        const auto r = Report(1);
        ASSERT_TRUE(r.is_object()) << panel.Output().toStdString();
        EXPECT_EQ(r["requests_total"], 0) << "the panel heard nothing";
        EXPECT_EQ(r["bytes"]["to_panel"], 0);
    }
}

}  // namespace
}  // namespace velmor::test

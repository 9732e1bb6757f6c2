// What a script may hand over as the firmware file: things that are not a
// regular file, files that are no firmware file, names the system cannot
// open and names that are no valid text. Each ends with a message and exit
// code 1 (or loads, for a good file under an odd name); nothing blocks.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "firmware/FirmwareFiles.h"
#include "session/Context.h"
#include "session/FileCheck.h"
#include "base/Texts.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The ways an attempt to open a file can end. Each value stands for a whole set of visible
// results, which Expect compares.
enum class Ends { NotThere, NotFirmware, Loaded };

// Nobody opens the writing end, so a plain blocking open for reading would wait for ever. A tool
// that opens the file before looking at its kind would hang this test instead of failing it.
std::string MakeFifo(test::FirmwareFiles& f, const std::string& name) {
    const std::string p = f.Path(name);
    EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
    return p;
}

// Compares the complete lists of boxes and status lines, so one message too many fails as well.
// The rig must be fresh for each call, and the name must be the exact string that was selected,
// because the box repeats it.
void Expect(test::TestRig& rig, const std::string& name, Ends ends) {
    switch (ends) {
        case Ends::NotThere:
            // A box text is cut at 255 characters.
            EXPECT_EQ(rig.window.boxes, Lines{Cut255("Selected file does not exist.\n(" + name + ")")});
            EXPECT_TRUE(rig.window.Lines().empty()) << "no check begins";
            EXPECT_EQ(rig.ctx.exitCode, exitcode::kFileRefused);
            break;
        // The file could be opened, so the check has begun and the refusal appears in the status
        // list instead of a box. The exit code is the same as for a missing file.
        case Ends::NotFirmware:
            EXPECT_TRUE(rig.window.boxes.empty());
            EXPECT_EQ(rig.window.Lines(), (Lines{"File checking", "ERROR", "", "ATTENTION:  selected file is not",
                                                 "            a CORVANT program file !!!"}));
            EXPECT_EQ(rig.ctx.exitCode, exitcode::kFileRefused);
            break;
        case Ends::Loaded:
            EXPECT_TRUE(rig.window.boxes.empty());
            EXPECT_EQ(rig.window.Lines(), (Lines{"File checking", "   ok"}));
            // The name must come through byte for byte, also where it is not valid UTF-8.
            EXPECT_EQ(rig.ctx.input.file.selectedFileName, name);
            EXPECT_EQ(rig.ctx.exitCode, 0);
            break;
    }
}

TEST(FileArgument, OnlyARegularFirmwareFileLoads) {
    struct Row {
        const char* name;
        // Creates the object, if the row needs one, and returns the path to select. Some rows
        // return a path that was never created.
        std::function<std::string(test::FirmwareFiles&)> make;
        Ends ends;
    };
    const Row rows[] = {
        {"a directory", [](test::FirmwareFiles& f) { fs::create_directory(f.Path("dir.cax")); return f.Path("dir.cax"); },
         Ends::NotThere},
        {"a FIFO nobody writes to", [](test::FirmwareFiles& f) { return MakeFifo(f, "pipe.cax"); }, Ends::NotThere},
        {"a link to a FIFO",
         [](test::FirmwareFiles& f) {
             // The FIFO is made first and its path becomes the link's target. Looking at the link
             // alone would not show that a FIFO is behind it.
             fs::create_symlink(MakeFifo(f, "pipe2"), f.Path("link.cax"));
             return f.Path("link.cax");
         },
         Ends::NotThere},
        {"a character device", [](test::FirmwareFiles&) { return std::string("/dev/null"); }, Ends::NotThere},
        {"a name component longer than the system allows",
         [](test::FirmwareFiles& f) { return f.Path(std::string(300, 'n') + ".cax"); }, Ends::NotThere},
        {"a path longer than the system allows",
         [](test::FirmwareFiles& f) {
             // Each round adds 201 characters until the path has at least 5000, which is over
             // Linux's usual limit of 4096. The single components stay at 200, below the usual
             // 255, so it is the total length that is refused; the row before tests the component
             // length.
             std::string p = f.dir.path();
             while (p.size() < 5000) p += "/" + std::string(200, 'd');
             return p + "/fw.cax";
         },
         Ends::NotThere},
        {"an empty file",
         [](test::FirmwareFiles& f) {
             // An empty file is still a regular file, so it gets past the first test and fails in
             // the check.
             test::SaveBytes(f.Path("empty.cax"), {});
             return f.Path("empty.cax");
         },
         Ends::NotFirmware},
        {"a huge file (sparse, 6 GiB)",
         [](test::FirmwareFiles& f) {
             const std::string p = f.Path("huge.cax");
             test::SaveBytes(p, {0});
             // Growing the file leaves a hole, so on file systems with sparse files it takes
             // almost no disk space. The size does not fit in 32 bits, where 6 GiB would wrap to 2
             // GiB, and the ull suffix keeps the shift itself from overflowing an int.
             fs::resize_file(p, 6ull << 30);
             return p;
         },
         Ends::NotFirmware},
        {"a good file whose name is no valid UTF-8",
         [](test::FirmwareFiles& f) { return f.Make("fw\xE9\xFF.cax", test::Model(0x43)); }, Ends::Loaded},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row has its own folder and its own rig, so boxes, lines and the exit code of one
        // row cannot show up in the next.
        test::FirmwareFiles files;
        test::TestRig rig;
        const std::string name = row.make(files);
        rig.ctx.input.file.selectedFileName = name;
        EXPECT_EQ(OpenFile(rig.ctx, false), row.ends == Ends::Loaded);
        Expect(rig, name, row.ends);
    }
}

TEST(FileArgument, UnreadableFileDoesNotExistForTheTool) {
    // Permission bits do not stop root from reading, so the file would load and the test would
    // fail for no fault of the tool.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    test::FirmwareFiles files;
    test::TestRig rig;
    // The content is that of a good file, which leaves the missing permission as the only reason
    // for the refusal.
    const std::string name = files.Make("locked.cax", test::Model(0x43));
    ASSERT_EQ(::chmod(name.c_str(), 0), 0);
    rig.ctx.input.file.selectedFileName = name;
    EXPECT_FALSE(OpenFile(rig.ctx, false));
    Expect(rig, name, Ends::NotThere);
}

}  // namespace
}  // namespace velmor

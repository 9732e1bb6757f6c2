/*
 * Tests the cax library and the cax command line tool on synthesized firmware files. The library
 * tests build images with Synthesize, turn them into file bytes with Encode or Make, read them
 * back through Decode or Read, and flip single bits to see which check notices. The tool tests
 * start the executable through a shell and chain its subcommands: synth writes a file, inspect and
 * unpack read it, pack rebuilds it. Files go into temporary folders made by the test that needs
 * them, so the tests do not depend on each other's order.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/wait.h>

#include "FirmwareFiles.h"

namespace velmor {
namespace {

using test::LoadBytes;
using test::SaveBytes;

// Codes as they stand in the identification block, not the panel types the decoder makes of them:
// 0x84 becomes type 5, and 0x42, 0x43 and 0x48 become 6, 7 and 8.
const int kModels[] = {0, 1, 2, 3, 4, 0x84, 0x42, 0x43, 0x48};

TEST(CaxLibrary, SynthesizedFilesOfEveryModelPassEveryCheck) {
    test::FirmwareFiles files;
    for (int model : kModels) {
        SCOPED_TRACE(model);
        const std::string path = files.Make("m.cax", test::Model(model));
        std::string error;
        const auto c = cax::Read(path, error);
        ASSERT_TRUE(c) << error;
        const cax::Inspection ins = cax::Inspect(*c);
        EXPECT_TRUE(ins.AllOk()) << cax::FormatInspection(ins);
        EXPECT_EQ(ins.checks.size(), 5u);
        EXPECT_TRUE(ins.identified);
        EXPECT_EQ(ins.modelCode, model);
        EXPECT_EQ(ins.version, "1.21 2022-06-02");
        EXPECT_EQ(ins.language, "FR (0x0F)");
        // An ST version must be reported exactly when the file carries an ST image, which models 0
        // to 3 do not.
        EXPECT_EQ(ins.stVersion.empty(), c->stKind == cax::StKind::None);
    }
}

TEST(CaxLibrary, SynthesizedImagesLookLikePrograms) {
    // version and fsk are offsets into the ST image; fsk 0 means that those two bytes are not
    // checked for the kind. blank is the value filling an unused block.
    struct Case { int model; cax::StKind kind; std::size_t version, fsk; std::uint8_t blank; };
    const Case cases[] = {
        {4, cax::StKind::A, 0xDFB0, 0xDF84, 0xFF},
        {0x84, cax::StKind::B, 0x1F5D0, 0x1F5A4, 0x00},
        {0x42, cax::StKind::C, 0x75D0, 0, 0x00},
    };
    for (const Case& c : cases) {
        auto p = test::Model(c.model);
        p.stVersion = "2.07";
        p.stDate = "2021-03-04";
        const cax::Contents s = cax::Synthesize(p);
        ASSERT_EQ(s.stKind, c.kind);
        ASSERT_EQ(s.st.size(), cax::StLength(c.kind));
        // Seven bytes: the version with one digit per byte, then the date as packed decimal. 2.07
        // gives 2, 0, 7 and 2021-03-04 gives 0x20, 0x21, 0x03, 0x04.
        const std::vector<std::uint8_t> record(s.st.begin() + c.version, s.st.begin() + c.version + 7);
        EXPECT_EQ(record, (std::vector<std::uint8_t>{2, 0, 7, 0x20, 0x21, 0x03, 0x04}));
        if (c.fsk) {
            EXPECT_LE(s.st[c.fsk], 63);
            EXPECT_LE(s.st[c.fsk + 1], 63);
        }
        // Blank blocks exist (and are skipped when programming), so do used ones.
        int blank = 0, used = 0;
        // Walks whole blocks of 128 bytes: 480 for kind A, 1004 for B, 236 for C. A single byte
        // other than the blank value makes the block count as used.
        for (std::size_t o = 0; o + 128 <= s.st.size(); o += 128) {
            bool all = true;
            for (std::size_t i = o; i < o + 128; ++i) all = all && s.st[i] == c.blank;
            (all ? blank : used)++;
        }
        EXPECT_GT(blank, 10);
        EXPECT_GT(used, 10);
    }
    // Main image: a realistic share of blank pages, the identification page used.
    const cax::Contents s = cax::Synthesize(test::Model(0));
    int blankPages = 0;
    // Integer division leaves out a last page that is not full. For 393,212 bytes that gives 1535
    // pages, so from 154 to 766 of them may be blank.
    const int pages = static_cast<int>(cax::kMainImageSize / 256);
    for (int pg = 0; pg < pages; ++pg) {
        bool all = true;
        for (int i = 0; i < 256; ++i) all = all && s.main[pg * 256 + i] == 0xFF;
        blankPages += all;
    }
    EXPECT_GT(blankPages, pages / 10);
    EXPECT_LT(blankPages, pages / 2);
    // Deterministic per seed.
    auto p = test::Model(0);
    EXPECT_EQ(cax::Synthesize(p).main, s.main);
    p.seed = 2;
    EXPECT_NE(cax::Synthesize(p).main, s.main);
}

TEST(CaxLibrary, DecodeFlagsEachDamagedPart) {
    const cax::Contents s = cax::Synthesize(test::Model(4));
    std::string error;
    const auto good = cax::Encode(s.main, s.stKind, s.st, error);
    ASSERT_FALSE(good.empty()) << error;
    // One bit is flipped at offset at, then both results are compared. The main check does not
    // look at the ST part and the running key does not look at the main image, so damage on one
    // side leaves the other check passing. A wrong stored value, as at 0x5FFFF, fails its check
    // just like a wrong data byte.
    struct Case { std::size_t at; bool main, key; };
    const Case cases[] = {
        {0x10, false, true},
        {0x5FFFF, false, true},
        {0x60010, true, false},  // an ST byte: its plain value and the running key change
        {good.size() - 2, true, false},
    };
    for (const Case& c : cases) {
        auto bytes = good;
        bytes[c.at] ^= 0x04;
        const auto d = cax::Decode(bytes, error);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->mainCheckOk, c.main) << c.at;
        EXPECT_EQ(d->runningKeyOk, c.key) << c.at;
    }
    auto st = s.st;
    st[5] ^= 1;  // check word now wrong, running key computed over it
    // Encode stores the ST check word as it is given and does not repair it, which is what lets
    // the two ST results differ here.
    const auto d = cax::Decode(cax::Encode(s.main, s.stKind, st, error), error);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->runningKeyOk);
    EXPECT_FALSE(d->stCheckOk);
    // Sizes and arguments that are not a firmware file.
    EXPECT_FALSE(cax::Decode(std::vector<std::uint8_t>(good.begin(), good.end() - 1), error));
    // A kind A file has 393216 bytes of main image and check values, 61440 of ST image and 4 of
    // running key, 454660 in all. The message must name the size found, one less.
    EXPECT_NE(error.find("454659"), std::string::npos);
    EXPECT_TRUE(cax::Encode(std::vector<std::uint8_t>(100), cax::StKind::None, {}, error).empty());
    // The ST image has the 61440 bytes of kind A, while kind B needs 128512.
    EXPECT_TRUE(cax::Encode(s.main, cax::StKind::B, s.st, error).empty());
    EXPECT_FALSE(cax::Write("/nonexistent-folder/x.cax", s.main, s.stKind, s.st, error));
    EXPECT_FALSE(cax::Read("/nonexistent-folder/x.cax", error));
}

// ---- the cax executable ----------------------------------------------------

struct CaxRun {
    // Exit code, or -1 when the process did not exit normally; no test expects -1.
    int rc;
    std::string out;
};

// Runs the tool once and waits for it. Standard output and standard error share out.txt, so a
// message is found whichever stream it went to, and the next call with the same folder overwrites
// it. args is pasted into the shell command as it stands, so paths in it must not need quoting.
CaxRun Cax(const std::string& args, const test::TempDir& dir) {
    const std::string out = dir.File("out.txt");
    const std::string cmd = std::string(CAX_EXE) + " " + args + " >" + out + " 2>&1";
    const int status = std::system(cmd.c_str());
    std::ifstream in(out);
    std::stringstream ss;
    ss << in.rdbuf();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ss.str()};
}

TEST(CaxTool, SynthThenInspectShowsEveryCheckOk) {
    test::TempDir dir;
    const char* models[] = {"0", "1", "2", "3", "4", "0x84", "0x42", "0x43", "0x48"};
    for (const char* m : models) {
        SCOPED_TRACE(m);
        const std::string f = dir.File(std::string("m") + m + ".cax");
        ASSERT_EQ(Cax(std::string("synth --model ") + m + " --version 1.21 --date 2022-06-02 --lang 0x0F -o " + f, dir).rc, 0);
        const CaxRun r = Cax("inspect " + f, dir);
        EXPECT_EQ(r.rc, 0) << r.out;
        // Empty output would pass this line too, so the loop below also demands the line of each
        // check, even the ST image line for models without an ST image.
        EXPECT_EQ(r.out.find("failed"), std::string::npos) << r.out;
        for (const char* check : {"main image check:", "running key check:", "ST image check:",
                                  "identification check:", "model and kind check:"})
            EXPECT_NE(r.out.find(check), std::string::npos) << check;
    }
    // Reads the file the loop wrote for 0x84. No option set its ST version, so the one expected
    // below is synth's default.
    const CaxRun b = Cax("inspect " + dir.File("m0x84.cax"), dir);
    EXPECT_NE(b.out.find("kind:                 B"), std::string::npos) << b.out;
    EXPECT_NE(b.out.find("CORVANT A4-GSM L v1.21 2022-06-02 FR"), std::string::npos) << b.out;
    EXPECT_NE(b.out.find("ST version:           1.05 2021-03-04"), std::string::npos) << b.out;
}

TEST(CaxTool, UnpackThenPackGivesTheSameFile) {
    test::TempDir dir;
    // One model for each case: 1 has no ST image, 4 is kind A, 0x84 kind B and 0x43 kind C.
    for (const char* m : {"1", "4", "0x84", "0x43"}) {
        SCOPED_TRACE(m);
        const std::string f = dir.File("orig.cax");
        ASSERT_EQ(Cax(std::string("synth --model ") + m + " --beta 3 --marker BLG --lang 9 --seed 77 -o " + f, dir).rc, 0);
        // The folder carries the model in its name, so an st.bin from one round cannot be taken
        // for the next one's.
        const std::string d = dir.File(std::string("un") + m);
        ASSERT_EQ(Cax("unpack " + f + " -o " + d, dir).rc, 0);
        // The four check bytes behind the image are not in main.bin; pack has to compute them
        // again for the files to be equal.
        EXPECT_EQ(std::filesystem::file_size(d + "/main.bin"), 393212u);
        const bool hasSt = std::filesystem::exists(d + "/st.bin");
        EXPECT_EQ(hasSt, std::string(m) != "1");
        const std::string again = dir.File("again.cax");
        // No --st-kind is passed, so pack must settle the kind without being told.
        const CaxRun p = Cax("pack --image " + d + "/main.bin" + (hasSt ? " --st-image " + d + "/st.bin" : "") +
                              " -o " + again, dir);
        ASSERT_EQ(p.rc, 0) << p.out;
        EXPECT_EQ(LoadBytes(again), LoadBytes(f));
    }
}

// Exit code 2 stands for arguments or files that cannot be used, 1 for a file of valid size whose
// checks fail.
TEST(CaxTool, BadArgumentsAndDamagedFilesFailClearly) {
    test::TempDir dir;
    const std::string f = dir.File("ok.cax");
    ASSERT_EQ(Cax("synth --model 0x42 -o " + f, dir).rc, 0);
    auto bytes = LoadBytes(f);
    // A byte inside the main image: the size stays right, so only the checks can notice.
    bytes[0x200] ^= 0x10;
    const std::string damaged = dir.File("damaged.cax");
    SaveBytes(damaged, bytes);
    SaveBytes(dir.File("short.cax"), std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 1));
    SaveBytes(dir.File("image.bin"), std::vector<std::uint8_t>(1000, 0));
    SaveBytes(dir.File("main.bin"), std::vector<std::uint8_t>(393212, 0xFF));
    // The length of kind C. One case below offers it as kind A, which needs 61440 bytes.
    SaveBytes(dir.File("st.bin"), std::vector<std::uint8_t>(30208, 0));

    struct Case { std::string args; int rc; const char* says; };
    const Case cases[] = {
        {"", 2, "subcommand"},
        {"frobnicate", 2, ""},
        {"synth -o " + dir.File("x.cax"), 2, "model"},
        {"synth --model zz -o " + dir.File("x.cax"), 2, "--model"},
        {"synth --model 0x100 -o " + dir.File("x.cax"), 2, "--model"},
        {"synth --model 4 --version 1.2 -o " + dir.File("x.cax"), 2, "version"},
        {"synth --model 4 --date 2022/06/02 -o " + dir.File("x.cax"), 2, "date"},
        {"synth --model 4 --marker CO -o " + dir.File("x.cax"), 2, "marker"},
        {"synth --model 4 --lang 256 -o " + dir.File("x.cax"), 2, "--lang"},
        {"synth --model 4 -o " + dir.path() + "/no/such/dir/x.cax", 2, "cannot create"},
        {"inspect " + dir.File("missing.cax"), 2, "cannot open"},
        {"inspect " + dir.path(), 2, "folder"},
        {"inspect " + dir.File("short.cax"), 2, "size"},
        {"inspect " + damaged, 1, "main image check:     failed"},
        {"unpack " + damaged + " -o " + dir.File("u"), 1, "damaged"},
        {"pack --image " + dir.File("image.bin") + " -o " + dir.File("x.cax"), 2, "393212"},
        {"pack --image " + dir.File("main.bin") + " --st-image " + dir.File("st.bin") + " --st-kind A -o " +
             dir.File("x.cax"), 2, "does not fit"},
        {"pack --image " + dir.File("main.bin") + " --st-kind C -o " + dir.File("x.cax"), 2, "--st-image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const CaxRun r = Cax(c.args, dir);
        EXPECT_EQ(r.rc, c.rc) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
    // Unpacking a damaged file on purpose still works.
    EXPECT_EQ(Cax("unpack --force " + damaged + " -o " + dir.File("u"), dir).rc, 0);
}

}  // namespace
}  // namespace velmor

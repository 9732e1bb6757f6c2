#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "FirmwareFiles.h"
#include "firmware/Identification.h"
#include "session/FileCheck.h"
#include "session/Context.h"

namespace velmor {
namespace {

using test::LoadBytes;
using test::SaveBytes;
using Lines = std::vector<std::string>;

// The complete status list after a file check, so a stray or missing line fails the comparison as
// well. It says nothing about the version and language limits, which come later and leave these
// lines standing.
const Lines kAccepted = {"File checking", "   ok"};
const Lines kRefused = {"File checking", "ERROR", "", "ATTENTION:  selected file is not",
                        "            a CORVANT program file !!!"};
constexpr int kBlocks = 768;  // 393,212 bytes in blocks of 512

// Holds one rig and one folder of files per test. Load covers the path without a dialog; tests of
// the dialog queue a name in fileChoices and call OpenFile with true.
class OpenFileTest : public ::testing::Test {
protected:
    // Puts the path in as if it had been selected earlier; with false, OpenFile then takes it
    // without asking. Returns true only when the file is accepted.
    bool Load(const std::string& path) {
        rig.ctx.input.file.selectedFileName = path;
        return OpenFile(rig.ctx, false);
    }
    // The refusal as the status list and the exit code show it.
    void ExpectRefused() {
        EXPECT_EQ(rig.window.Lines(), kRefused);
        EXPECT_EQ(rig.ctx.exitCode, exitcode::kFileRefused);
        const auto st = rig.window.Ops("AMstatus");
        // A failed ASSERT leaves this helper only, not the test that called it; it is here to
        // protect the access to st[0].
        ASSERT_EQ(st.size(), 1u);
        EXPECT_EQ(st[0].text, "ERROR");
        EXPECT_EQ(st[0].a, 0);  // minimum width
        EXPECT_EQ(st[0].b, 9);  // attribute
        EXPECT_TRUE(rig.window.boxes.empty());
    }
    // Forgets what the window recorded, so that counts and lists belong to one load. The context
    // is not touched: exit code, selection and flags carry over, and a test that needs them fresh
    // must set them. Queued file choices and the onPump hook stay as well.
    void Reset() { rig.window.calls.clear(); rig.window.boxes.clear(); rig.window.pumps = 0; rig.window.progressCalls = 0; }

    test::TestRig rig;
    test::FirmwareFiles files;
};

TEST_F(OpenFileTest, PackedFilesOfEveryModelLoad) {
    // type is the panel type expected from the model code, for example 5 from 0x84, and text the
    // description the user sees.
    struct Case { int model; cax::StKind kind; std::uint8_t type; const char* text; };
    const Case cases[] = {
        {0, cax::StKind::None, 0, "CORVANT A1 v1.21 2022-06-02 FR"},
        {1, cax::StKind::None, 1, "CORVANT A2 v1.21 2022-06-02 FR"},
        {2, cax::StKind::None, 2, "CORVANT A3 v1.21 2022-06-02 FR"},
        {3, cax::StKind::None, 3, "CORVANT A4 v1.21 2022-06-02 FR"},
        {4, cax::StKind::A, 4, "CORVANT A4-GSM S v1.21 2022-06-02 FR"},
        {0x84, cax::StKind::B, 5, "CORVANT A4-GSM L v1.21 2022-06-02 FR"},
        {0x42, cax::StKind::C, 6, "CORVANT B3 v1.21 2022-06-02 FR"},
        {0x43, cax::StKind::C, 7, "CORVANT B4 v1.21 2022-06-02 FR"},
        {0x48, cax::StKind::C, 8, "CORVANT B5 v1.21 2022-06-02 FR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Reset();
        auto p = test::Model(c.model);
        // A different seed for each model gives different images, so buffers still filled by the
        // previous case would not compare equal.
        p.seed = static_cast<std::uint32_t>(c.model) + 7;
        const cax::Contents plain = cax::Synthesize(p);
        ASSERT_EQ(plain.stKind, c.kind);
        // Packed from the plain image alone: the check fields are the tool's own.
        const std::vector<std::uint8_t> image(plain.main.begin(), plain.main.begin() + cax::kMainImageSize);
        const std::string path = files.Pack("m" + std::to_string(c.model) + ".cax", image, c.kind, plain.st);

        EXPECT_TRUE(Load(path));
        EXPECT_EQ(rig.ctx.exitCode, 0);
        EXPECT_EQ(rig.window.Lines(), kAccepted);
        const auto st = rig.window.Ops("AMstatus");
        ASSERT_EQ(st.size(), 1u);
        EXPECT_EQ(st[0].a, 0);
        EXPECT_EQ(st[0].b, 0);
        EXPECT_TRUE(rig.window.boxes.empty());
        // The context's buffers are larger than the file's parts, so only the part the file covers
        // is compared.
        EXPECT_TRUE(std::equal(plain.main.begin(), plain.main.end(), rig.ctx.input.image.begin()));
        EXPECT_TRUE(std::equal(plain.st.begin(), plain.st.end(), rig.ctx.input.stImage.begin()));
        // Three separate flags hold the kind. All three are compared, because one left set by the
        // previous model would otherwise go unnoticed; models without an ST image need all of them
        // false.
        EXPECT_EQ(rig.ctx.input.file.stKindA, c.kind == cax::StKind::A);
        EXPECT_EQ(rig.ctx.input.file.stKindB, c.kind == cax::StKind::B);
        EXPECT_EQ(rig.ctx.input.file.stKindC, c.kind == cax::StKind::C);
        EXPECT_EQ(rig.ctx.input.file.panelType, c.type);
        // Version 1.21, the date and beta 000, run together without separators.
        EXPECT_EQ(rig.ctx.input.file.programVersion, "12120220602000");
        EXPECT_EQ(rig.ctx.input.file.programText, c.text);
        EXPECT_EQ(rig.ctx.input.file.languageCode, 0x0F);
        EXPECT_FALSE(rig.ctx.input.file.isOrvik);
        EXPECT_EQ(rig.ctx.input.file.selectedFileName, path);
        EXPECT_EQ(rig.window.description, c.text);
        EXPECT_TRUE(rig.window.descriptionEnabled);
        EXPECT_EQ(rig.window.statusPanel[0], " " + path);
        // One progress step and one pass of the window's events per block.
        EXPECT_EQ(rig.window.progressCalls, kBlocks);
        // Progress reports the offset at which a block starts: 767 * 512 = 392704, which is 508
        // short of the end. It therefore does not reach the total.
        EXPECT_EQ(rig.window.lastProgress.a, 393212 - 508);
        EXPECT_EQ(rig.window.lastProgress.b, 393212);
        EXPECT_EQ(rig.window.lastProgress.c, 1);
        EXPECT_EQ(rig.window.pumps, kBlocks);
    }
}

TEST_F(OpenFileTest, EveryOtherSizeIsRefused) {
    const std::string a = files.Make("a.cax", test::Model(4));
    const std::string b = files.Make("b.cax", test::Model(0x84));
    const std::string c = files.Make("c.cax", test::Model(0x42));
    const std::string p = files.Make("p.cax", test::Model(1));
    // One file for each valid length, with no ST image and with kinds A, B and C. One byte more or
    // less must not match any other kind's length either.
    for (const std::string& src : {p, a, b, c}) {
        const auto bytes = LoadBytes(src);
        auto longer = bytes;
        longer.push_back(0);
        auto shorter = bytes;
        shorter.pop_back();
        for (const auto& variant : {longer, shorter}) {
            SCOPED_TRACE(std::to_string(variant.size()));
            Reset();
            // Reset keeps the exit code, so without this line the code from the previous variant
            // would satisfy ExpectRefused.
            rig.ctx.exitCode = 0;
            const std::string path = files.Path("size.cax");
            SaveBytes(path, variant);
            EXPECT_FALSE(Load(path));
            ExpectRefused();
            EXPECT_EQ(rig.window.progressCalls, 0);  // refused before the image is read
        }
    }
    // Empty, a single byte, and 393,212 bytes: the last is a main image without the four check
    // bytes that belong behind it.
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{0x5FFFC}}) {
        Reset();
        const std::string path = files.Path("tiny.cax");
        SaveBytes(path, std::vector<std::uint8_t>(n, 0xFF));
        EXPECT_FALSE(Load(path));
        ExpectRefused();
    }
}

TEST_F(OpenFileTest, DamageAnywhereIsRefused) {
    const auto good = LoadBytes(files.Make("good.cax", test::Model(0x84)));
    const std::size_t end = good.size();
    // Offsets into a kind B file: main image up to 0x5FFFB, its check values in the next four
    // bytes, the ST image from 0x60000, and the running key in the last four. Both sides of each
    // border are hit, so a check that covers one byte too few is found.
    struct Case { const char* what; std::size_t at; };
    const Case cases[] = {
        {"image byte", 0x00100},      {"identification", 0x12004}, {"last image byte", 0x5FFFB},
        {"sum low", 0x5FFFC},         {"sum high", 0x5FFFD},        {"xor byte", 0x5FFFE},
        {"add-and-swap byte", 0x5FFFF}, {"first ST byte", 0x60000}, {"ST check word", 0x60000 + 0x1F5FE},
        {"last ST byte", end - 5},    {"running-key value", end - 4}, {"running-key value top", end - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        auto bytes = good;
        // A single bit is enough, and it keeps the size valid, so the refusal has to come from the
        // contents.
        bytes[c.at] ^= 0x01;
        const std::string path = files.Path("bad.cax");
        SaveBytes(path, bytes);
        EXPECT_FALSE(Load(path));
        ExpectRefused();
    }
}

TEST_F(OpenFileTest, StImageCheckFailsWithAGoodRunningKeyAndRewritesTheWord) {
    // The ST check word is wrong although the running key matches the bytes.
    cax::Contents c = cax::Synthesize(test::Model(0x42));
    // Offset of the check word in an ST image of kind C, directly behind the bytes it covers.
    const std::size_t word = 0x75FE;
    // Low byte first. Kept before the damage, to compare with what the check writes back.
    const std::uint16_t right = static_cast<std::uint16_t>(c.st[word] | (c.st[word + 1] << 8));
    c.st[word] ^= 0x80;
    std::string error;
    const std::string path = files.Path("word.cax");
    // WriteRaw and not Pack, because the wrong word must reach the file unchanged.
    ASSERT_TRUE(cax::WriteRaw(path, c.main, c.stKind, c.st, error)) << error;
    EXPECT_FALSE(Load(path));
    ExpectRefused();
    // The check puts the right word into the context's buffer even though the file is refused, so
    // the buffer no longer equals the file. After a refusal the ST image there must not be taken
    // as the file's content.
    EXPECT_EQ(rig.ctx.input.stImage[word] | (rig.ctx.input.stImage[word + 1] << 8), right);
}

TEST_F(OpenFileTest, ModelMustMatchTheKind) {
    struct Case { int model; cax::StKind kind; };
    // The pairs that do fit are 0 to 3 without ST image, 4 with A, 0x84 with B, and 0x42, 0x43 and
    // 0x48 with C. The last three cases have codes of no panel, which no kind can make acceptable.
    const Case cases[] = {
        {4, cax::StKind::None},  // model 4 needs kind A
        {0, cax::StKind::A},     {3, cax::StKind::C},   {0x84, cax::StKind::C}, {0x84, cax::StKind::A},
        {0x42, cax::StKind::B},  {0x48, cax::StKind::None},
        {0x99, cax::StKind::None}, {9, cax::StKind::C}, {0xFF, cax::StKind::B},  // no such panel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Reset();
        cax::Contents plain = cax::Synthesize(test::Model(c.model));
        // An unprogrammed ST image of the kind's own length, filled with its blank value. The
        // length has to be right, or the file could not be made with this kind.
        std::vector<std::uint8_t> st(cax::StLength(c.kind), c.kind == cax::StKind::A ? 0xFF : 0x00);
        const std::string path = files.Pack("mismatch.cax", plain.main, c.kind, st);
        EXPECT_FALSE(Load(path));
        ExpectRefused();
    }
}

TEST_F(OpenFileTest, EditionMarkers) {
    // Two markers select the orvik edition and one sets the BLG flag, which turns FR into FB.
    // Upper and lower case count: COR and cor are known, CoR is not.
    struct Case { const char* marker; std::uint8_t lang; bool accepted; const char* text; bool orvik, blg; };
    const Case cases[] = {
        {"COR", 0x0F, true, "CORVANT B3 v1.21 2022-06-02 FR", false, false},
        {"orv", 0x0F, true, "ORVIK CORVANT B3 v1.21 2022-06-02 FR", true, false},
        {"Vro", 0x01, true, "ORVIK CORVANT B3 v1.21 2022-06-02 EN", true, false},
        {"BLG", 0x0F, true, "CORVANT B3 v1.21 2022-06-02 FB", false, true},
        {"CAX", 0x0F, true, "CORVANT B3 v1.21 2022-06-02 FR", false, false},
        {"cor", 0x0F, true, "CORVANT B3 v1.21 2022-06-02 FR", false, false},
        {"Roc", 0x0F, true, "CORVANT B3 v1.21 2022-06-02 FR", false, false},
        {"XYZ", 0x0F, false, "", false, false},
        {"CoR", 0x0F, false, "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker);
        Reset();
        // Both flags start out set, as an earlier file could leave them. A marker that does not
        // stand for them must clear them, not just leave them alone.
        rig.ctx.blgFlag = true;
        rig.ctx.input.file.isOrvik = true;
        auto p = test::Model(0x42);
        p.marker = c.marker;
        p.lang = c.lang;
        EXPECT_EQ(Load(files.Make("marker.cax", p)), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(rig.window.Lines(), kAccepted);
            EXPECT_EQ(rig.ctx.input.file.programText, c.text);
            EXPECT_EQ(rig.ctx.input.file.isOrvik, c.orvik);
            EXPECT_EQ(rig.ctx.blgFlag, c.blg);
        } else {
            ExpectRefused();
        }
    }
}

TEST_F(OpenFileTest, BetaNumberCountsFrom114) {
    struct Case { const char* version; std::uint8_t beta; const char* wantVersion; const char* wantText; };
    // 1.14 is the first version whose beta byte counts. 1.13 with the same byte gives 000, and so
    // does 1.00 even with the highest value, 255.
    const Case cases[] = {
        {"1.14", 7, "11420220602007", "CORVANT B4 v1.14 2022-06-02 BETA 007 FR"},
        {"1.13", 7, "11320220602000", "CORVANT B4 v1.13 2022-06-02 FR"},
        {"1.21", 0, "12120220602000", "CORVANT B4 v1.21 2022-06-02 FR"},
        {"1.00", 255, "10020220602000", "CORVANT B4 v1.00 2022-06-02 FR"},
    };
    for (const Case& c : cases) {
        Reset();
        auto p = test::Model(0x43);
        p.version = c.version;
        p.beta = c.beta;
        ASSERT_TRUE(Load(files.Make("beta.cax", p))) << c.version;
        EXPECT_EQ(rig.ctx.input.file.programVersion, c.wantVersion);
        EXPECT_EQ(rig.ctx.input.file.programText, c.wantText);
    }
}

TEST_F(OpenFileTest, VersionAbove121IsRefusedAndDeselected) {
    const std::string good = files.Make("good.cax", test::Model(0x42));
    ASSERT_TRUE(Load(good));
    for (const char* version : {"1.22", "2.00", "9.99"}) {
        SCOPED_TRACE(version);
        Reset();
        rig.ctx.exitCode = 0;
        auto p = test::Model(0x42);
        p.version = version;
        const std::string path = files.Make("new.cax", p);
        rig.window.fileChoices.push_back(path);
        EXPECT_FALSE(OpenFile(rig.ctx, true));
        EXPECT_EQ(rig.window.Lines(), kAccepted);  // the file itself checked out
        EXPECT_EQ(rig.window.boxes, Lines{"Program works with  1.00 - 1.21  versions only !"});
        const auto box = rig.window.Ops("AskBox");
        ASSERT_EQ(box.size(), 1u);
        EXPECT_EQ(box[0].a, static_cast<int>(BoxType::Error));
        EXPECT_EQ(box[0].b, 1);  // OK only
        EXPECT_FALSE(rig.window.descriptionEnabled);
        EXPECT_EQ(rig.window.description, "CORVANT B3 v" + std::string(version) + " 2022-06-02 FR");
        EXPECT_EQ(rig.ctx.input.file.selectedFileName, "");
        EXPECT_EQ(rig.ctx.exitCode, exitcode::kFileRefused) << "a file this program cannot use";
    }
}

TEST_F(OpenFileTest, LanguageMustBeTheEditionsOrEnglish) {
    struct Case { const Edition& edition; std::uint8_t lang; const char* box; };
    const Case cases[] = {
        {EditionFr(), 0x0F, nullptr},
        {EditionFr(), 0x01, nullptr},
        {EditionFr(), 0x09, "This VELMOR program works only with French version !"},
        {EditionFr(), 0x00, "This VELMOR program works only with French version !"},
        {EditionNl(), 0x09, nullptr},
        {EditionNl(), 0x01, nullptr},
        {EditionNl(), 0x0F, "This VELMOR program works only with Dutch version !"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edition.code + " " + std::to_string(c.lang));
        test::TestRig r(c.edition);
        auto p = test::Model(3);
        p.lang = c.lang;
        const std::string path = files.Make("lang.cax", p);
        r.ctx.input.file.selectedFileName = path;
        EXPECT_EQ(OpenFile(r.ctx, false), c.box == nullptr);
        EXPECT_EQ(r.window.Lines(), kAccepted);
        EXPECT_EQ(r.ctx.exitCode, c.box ? exitcode::kFileRefused : 0);
        if (c.box) {
            EXPECT_EQ(r.window.boxes, Lines{c.box});
            EXPECT_FALSE(r.window.descriptionEnabled);
            EXPECT_EQ(r.ctx.input.file.selectedFileName, "");
        } else {
            EXPECT_TRUE(r.window.boxes.empty());
            EXPECT_TRUE(r.window.descriptionEnabled);
            EXPECT_EQ(r.ctx.input.file.selectedFileName, path);
        }
    }
}

TEST_F(OpenFileTest, StopDuringTheCheckRefuses) {
    const std::string path = files.Make("stop.cax", test::Model(4));
    // The window's events are handled once per block, so the stop arrives while block 10 is being
    // processed.
    rig.window.onPump = [&] { if (rig.window.pumps == 10) rig.ctx.asked.stop = true; };
    EXPECT_FALSE(Load(path));
    // A stop looks just like a damaged file to the user: same lines, same exit code and no box.
    ExpectRefused();
    // No further block was processed after the flag was set.
    EXPECT_EQ(rig.window.pumps, 10);
}

TEST_F(OpenFileTest, RefusedSecondFileKeepsTheEarlierSelection) {
    const std::string good = files.Make("good.cax", test::Model(0x48));
    auto bytes = LoadBytes(files.Make("bad.cax", test::Model(0x48)));
    // Inside the main image, so the file has a valid size and fails at the end of the main check.
    bytes[0x3000] ^= 0xFF;
    const std::string bad = files.Path("bad.cax");
    SaveBytes(bad, bytes);

    ASSERT_TRUE(Load(good));
    Reset();
    // The bad file is chosen in the dialog while the good one is selected.
    rig.window.fileChoices.push_back(bad);
    EXPECT_FALSE(OpenFile(rig.ctx, true));
    // The dialog offered the selected file; the failure shows, the selection stays.
    const auto dialog = rig.window.Ops("FileOpenDialog");
    ASSERT_EQ(dialog.size(), 1u);
    EXPECT_EQ(dialog[0].text, good);
    ExpectRefused();
    // The new name replaces the selection only after the check has passed, so a refusal cannot
    // leave a damaged file selected.
    EXPECT_EQ(rig.ctx.input.file.selectedFileName, good);
    // The next session reloads the earlier file.
    Reset();
    // With false there is no dialog. The buffers were overwritten by the bad file, so the good one
    // has to be read and checked again.
    EXPECT_TRUE(OpenFile(rig.ctx, false));
    EXPECT_EQ(rig.window.Lines(), kAccepted);
}

TEST_F(OpenFileTest, DialogPresetCancelAndFullName) {
    rig.ctx.input.settings.programFolder = files.dir.path();
    const char sep = static_cast<char>(std::filesystem::path::preferred_separator);
    // No selection: the dialog opens in the program's folder; cancel changes nothing.
    rig.ctx.exitCode = 5;
    // false asks for the selected file, but none is selected, so the dialog comes anyway. No
    // choice is queued, which the window treats as a cancel.
    EXPECT_FALSE(OpenFile(rig.ctx, false));
    // The dialog must be the only call: a cancel may not clear the list or the description. The
    // exit code 5 set before serves as a mark that must survive too.
    ASSERT_EQ(rig.window.calls.size(), 1u);
    EXPECT_EQ(rig.window.calls[0].op, "FileOpenDialog");
    EXPECT_EQ(rig.window.calls[0].text, files.dir.path() + sep + "*.cax");
    EXPECT_EQ(rig.ctx.exitCode, 5);
    // A folder already ending in a separator gets no second one.
    Reset();
    rig.ctx.input.settings.programFolder = files.dir.path() + sep;
    EXPECT_FALSE(OpenFile(rig.ctx, true));
    ASSERT_EQ(rig.window.calls.size(), 1u);
    EXPECT_EQ(rig.window.calls[0].text, files.dir.path() + sep + "*.cax");

    // The chosen name is expanded to a full, normalised path.
    const std::string path = files.Make("fw.cax", test::Model(2));
    // The folder has to exist, since the system may look up sub before it follows the two dots
    // back.
    std::filesystem::create_directory(files.Path("sub"));
    Reset();
    rig.window.fileChoices.push_back(files.dir.path() + "/sub/../fw.cax");
    EXPECT_TRUE(OpenFile(rig.ctx, true));
    // Compared with the plain path, so sub and the dots must be gone from the stored name and from
    // the status panel.
    EXPECT_EQ(rig.ctx.input.file.selectedFileName, path);
    EXPECT_EQ(rig.window.statusPanel[0], " " + path);
    // Guards the accesses to calls 1 and 2. Their order is tested as well: the old description
    // disappears before the list is cleared, so it does not stand beside the new file's check.
    ASSERT_GE(rig.window.calls.size(), 3u);
    EXPECT_EQ(rig.window.calls[1].op, "SetDescription");  // emptied first
    EXPECT_EQ(rig.window.calls[1].text, "");
    EXPECT_EQ(rig.window.calls[2].op, "AMclear");
}

TEST_F(OpenFileTest, MissingFileAfterFourAttempts) {
    const std::string good = files.Make("good.cax", test::Model(1));
    ASSERT_TRUE(Load(good));
    Reset();
    rig.ctx.exitCode = 0;
    const std::string missing = files.Path("missing.cax");
    rig.window.fileChoices.push_back(missing);
    // Measured on the rig's clock, so the limits hold for the time the code under test sees.
    const auto t0 = rig.clock.NowMs();
    EXPECT_FALSE(OpenFile(rig.ctx, true));
    const auto waited = rig.clock.NowMs() - t0;
    EXPECT_GE(waited, 4u * 120);  // a pause of 120-239 ms after each attempt
    // Four pauses of at most 239 ms make 956 ms, so a fifth attempt of even the shortest length
    // could go unnoticed here only if the others were short too.
    EXPECT_LT(waited, 4u * 250);
    // Round brackets mark a failure of the first opening. The second opening, for the ST image,
    // uses square brackets, so the two can be told apart.
    EXPECT_EQ(rig.window.boxes, Lines{"Selected file does not exist.\n(" + missing + ")"});
    const auto box = rig.window.Ops("AskBox");
    ASSERT_EQ(box.size(), 1u);
    EXPECT_EQ(box[0].a, static_cast<int>(BoxType::Error));
    // The list stays empty because the file is opened before File checking is written.
    EXPECT_TRUE(rig.window.Lines().empty());
    EXPECT_EQ(rig.ctx.exitCode, exitcode::kFileRefused);
    // A name that cannot be opened does not replace the selection.
    EXPECT_EQ(rig.ctx.input.file.selectedFileName, good);
}

TEST_F(OpenFileTest, FileGoneBeforeTheStImageIsRead) {
    // Model 4 is needed here: its ST image is what makes OpenFile open the file again.
    const std::string path = files.Make("gone.cax", test::Model(4));
    // The file disappears while the main image is checked (the open stream
    // still reads it); the second opening for the ST image fails.
    rig.window.onPump = [&] {
        // The last of the 768 blocks, as there is one pass of events for each. By then the main
        // image has been read, so only the second opening can fail.
        if (rig.window.pumps == kBlocks) std::filesystem::remove(path);
    };
    EXPECT_FALSE(Load(path));
    EXPECT_EQ(rig.window.boxes, Lines{"Selected file does not exist.\n[" + path + "]"});
    // Neither ok nor ERROR follows: the check was broken off, and the box carries the reason
    // instead.
    EXPECT_EQ(rig.window.Lines(), Lines{"File checking"});
    EXPECT_EQ(rig.ctx.exitCode, exitcode::kFileRefused);
}

}  // namespace
}  // namespace velmor

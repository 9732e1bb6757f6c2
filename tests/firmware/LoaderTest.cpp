// The firmware loader on its own: the reason of every refusal (the file check
// shows them all alike), what each reason leaves valid, and its hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "FirmwareFiles.h"
#include "firmware/Loader.h"

namespace velmor {
namespace {

using test::LoadBytes;
using test::SaveBytes;

// Rounded up: 767 full blocks make 392,704 bytes and the last block holds the remaining 508.
constexpr int kBlocks = 768;  // 393,212 bytes in blocks of 512

const char* Name(LoadFault f) {
    switch (f) {
        case LoadFault::None: return "None";
        case LoadFault::NotOpened: return "NotOpened";
        case LoadFault::NotReopened: return "NotReopened";
        case LoadFault::WrongSize: return "WrongSize";
        case LoadFault::MainImage: return "MainImage";
        case LoadFault::Stopped: return "Stopped";
        case LoadFault::RunningKey: return "RunningKey";
        case LoadFault::StImage: return "StImage";
        case LoadFault::UnknownMarker: return "UnknownMarker";
        case LoadFault::NoPanel: return "NoPanel";
        case LoadFault::KindMismatch: return "KindMismatch";
    }
    return "?";
}

// A loader run that counts its hooks.
struct LoaderRun {
    // The hooks capture this, so a LoaderRun must stay where it was built and not be copied or
    // moved. The block hook gets the offset at which a block starts, not the bytes finished: the
    // first call reports 0, the second 512. It counts before it calls onBlock, so a test's onBlock
    // sees the number of the current block, starting at 1.
    LoaderRun() : control(stop) {
        control.openFailed = [this] { ++openFailures; };
        control.opened = [this] { ++openings; };
        control.block = [this](std::int32_t done, std::int32_t total) {
            ++blocks;
            EXPECT_EQ(done, (blocks - 1) * 512);
            EXPECT_EQ(total, 393212);
            if (onBlock) onBlock();
        };
    }
    LoadFault Load(const std::string& path) { return LoadFirmware(path, image, control); }

    // The control watches this variable during a load; setting it from a hook ends the run.
    bool stop = false;
    LoadControl control;
    FirmwareImage image;
    int openFailures = 0, openings = 0, blocks = 0;
    std::function<void()> onBlock;
};

// The record's name of the check that refused a file, for every fault.
TEST(Loader, EachFaultNamesItsCheck) {
    const std::pair<LoadFault, const char*> rows[] = {
        {LoadFault::NotOpened, "not found"},       {LoadFault::NotReopened, "not found"},
        {LoadFault::WrongSize, "size"},            {LoadFault::MainImage, "image check"},
        {LoadFault::Stopped, "stopped"},           {LoadFault::RunningKey, "running key"},
        {LoadFault::StImage, "st image"},          {LoadFault::UnknownMarker, "edition marker"},
        {LoadFault::NoPanel, "model"},             {LoadFault::KindMismatch, "model"},
    };
    for (const auto& [fault, check] : rows) {
        SCOPED_TRACE(Name(fault));
        ASSERT_NE(RefusingCheck(fault), nullptr);
        EXPECT_STREQ(RefusingCheck(fault), check);
    }
    EXPECT_EQ(RefusingCheck(LoadFault::None), nullptr);
}

TEST(Loader, EveryRefusalHasItsReason) {
    test::FirmwareFiles files;
    const std::string b = files.Make("b.cax", test::Model(0x84));
    const auto bBytes = LoadBytes(b);
    auto Damaged = [&](const char* name, std::size_t at) {
        auto bytes = bBytes;
        bytes[at] ^= 0x01;
        SaveBytes(files.Path(name), bytes);
        return files.Path(name);
    };
    auto longer = bBytes;
    longer.push_back(0);
    SaveBytes(files.Path("long.cax"), longer);

    // The ST check word wrong, although the running key matches the bytes.
    cax::Contents word = cax::Synthesize(test::Model(0x42));
    word.st[0x75FE] ^= 0x80;
    std::string error;
    ASSERT_TRUE(cax::WriteRaw(files.Path("word.cax"), word.main, word.stKind, word.st, error)) << error;

    auto unknown = test::Model(0x42);
    unknown.marker = "XYZ";
    auto blg = test::Model(2);
    blg.marker = "BLG";
    auto orvik = test::Model(0x48);
    orvik.marker = "orv";
    cax::Contents model4 = cax::Synthesize(test::Model(4));
    const std::string mismatch = files.Pack("mismatch.cax", model4.main, cax::StKind::None, {});

    struct Case {
        const char* what;
        std::string path;
        LoadFault fault;
        StKind kind;
        int blocks;       // blocks of the main image read
        bool identified;  // the identification fields are valid
        std::uint8_t panelType;
        bool orvik, blg;
    };
    const Case cases[] = {
        {"missing", files.Path("missing.cax"), LoadFault::NotOpened, StKind::None, 0, false, 0, false, false},
        {"one byte more", files.Path("long.cax"), LoadFault::WrongSize, StKind::None, 0, false, 0, false, false},
        {"image byte", Damaged("main.cax", 0x100), LoadFault::MainImage, StKind::B, kBlocks, false, 0, false, false},
        {"xor byte", Damaged("xor.cax", 0x5FFFE), LoadFault::MainImage, StKind::B, kBlocks, false, 0, false, false},
        {"running-key value", Damaged("key.cax", bBytes.size() - 2), LoadFault::RunningKey, StKind::B, kBlocks, false,
         0, false, false},
        {"ST check word", files.Path("word.cax"), LoadFault::StImage, StKind::C, kBlocks, false, 0, false, false},
        {"unknown marker", files.Make("xyz.cax", unknown), LoadFault::UnknownMarker, StKind::C, kBlocks, true, 0,
         false, false},
        {"model code not in the table", files.Make("m99.cax", test::Model(0x99)), LoadFault::NoPanel, StKind::None,
         kBlocks, true, 0, false, false},
        {"model 4 without ST image", mismatch, LoadFault::KindMismatch, StKind::None, kBlocks, true, 4, false, false},
        {"BLG", files.Make("blg.cax", blg), LoadFault::None, StKind::None, kBlocks, true, 2, false, true},
        {"ORVIK", files.Make("orv.cax", orvik), LoadFault::None, StKind::C, kBlocks, true, 8, true, false},
        {"good", b, LoadFault::None, StKind::B, kBlocks, true, 5, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoaderRun run;
        // Left over from an earlier file: a refusal must not pass them off as its own.
        run.image.isOrvik = !c.orvik;
        run.image.blg = !c.blg;
        run.image.panelType = 0x77;
        EXPECT_STREQ(Name(run.Load(c.path)), Name(c.fault));
        EXPECT_EQ(run.openFailures, c.fault == LoadFault::NotOpened ? 4 : 0);
        EXPECT_EQ(run.openings, c.fault == LoadFault::NotOpened ? 0 : 1);
        EXPECT_EQ(run.blocks, c.blocks);
        if (c.fault != LoadFault::NotOpened) {
            EXPECT_EQ(run.image.kind, c.kind);
        }
        if (c.identified) {
            EXPECT_EQ(run.image.isOrvik, c.orvik);
            EXPECT_EQ(run.image.blg, c.blg);
        }
        if (c.fault == LoadFault::None || c.fault == LoadFault::KindMismatch) {
            EXPECT_EQ(run.image.panelType, c.panelType);
        }
        if (c.fault == LoadFault::None) {
            EXPECT_EQ(run.image.programVersion, "12120220602000");
            EXPECT_EQ(run.image.languageCode, 0x0F);
            EXPECT_FALSE(run.image.programText.empty());
        } else {
            EXPECT_TRUE(run.image.programVersion.empty());
            EXPECT_TRUE(run.image.programText.empty());
        }
    }
}

TEST(Loader, StopAndAFileGoneBeforeItsStImage) {
    test::FirmwareFiles files;
    const std::string path = files.Make("a.cax", test::Model(4));
    {
        SCOPED_TRACE("stop flag set during block 10");
        LoaderRun run;
        // The flag is set while block 10 is reported, and the count staying at 10 shows that it is
        // looked at before another block is reported.
        run.onBlock = [&] { if (run.blocks == 10) run.stop = true; };
        EXPECT_STREQ(Name(run.Load(path)), "Stopped");
        EXPECT_EQ(run.blocks, 10);
    }
    {
        SCOPED_TRACE("file removed during the last block");
        LoaderRun run;
        // Model 4 is used because its ST image needs the second opening. The stream already open
        // can finish the main image, so the failure comes only afterwards.
        run.onBlock = [&] { if (run.blocks == kBlocks) std::filesystem::remove(path); };
        EXPECT_STREQ(Name(run.Load(path)), "NotReopened");
        EXPECT_EQ(run.openings, 1);
        // The second opening gets the same four attempts as the first.
        EXPECT_EQ(run.openFailures, 4);
        EXPECT_EQ(run.image.kind, StKind::A);
    }
}

TEST(Loader, FillsTheCallersBuffersAndLeavesTheirOtherBytes) {
    test::FirmwareFiles files;
    const cax::Contents plain = cax::Synthesize(test::Model(0x43));
    const std::string path = files.Pack("c.cax", plain.main, plain.stKind, plain.st);
    const bool never = false;
    // The empty hooks make the loader prove that it tests each one before calling it.
    const LoadControl quiet(never);  // no hooks at all

    // Buffers of the right size: the bytes the file does not cover stay.
    FirmwareImage lent(Bytes(kImageSize, 0xA5), Bytes(kStImageSize, 0x5A));
    ASSERT_EQ(LoadFirmware(path, lent, quiet), LoadFault::None);
    EXPECT_TRUE(std::equal(plain.main.begin(), plain.main.end(), lent.main.begin()));
    // 0x60000 is the end of the main image with its four check bytes, so the file covers nothing
    // from there on.
    EXPECT_TRUE(std::all_of(lent.main.begin() + 0x60000, lent.main.end(), [](std::uint8_t v) { return v == 0xA5; }));
    EXPECT_TRUE(std::equal(plain.st.begin(), plain.st.end(), lent.st.begin()));
    EXPECT_TRUE(std::all_of(lent.st.begin() + static_cast<std::ptrdiff_t>(plain.st.size()), lent.st.end(),
                            [](std::uint8_t v) { return v == 0x5A; }));

    // Short or empty buffers are made whole first (erased bytes).
    FirmwareImage small{Bytes(16, 0x00), Bytes{}};
    ASSERT_EQ(LoadFirmware(path, small, quiet), LoadFault::None);
    ASSERT_EQ(small.main.size(), kImageSize);
    ASSERT_EQ(small.st.size(), kStImageSize);
    Bytes erased(kImageSize, 0xFF);
    std::copy(plain.main.begin(), plain.main.end(), erased.begin());
    // Comparing the whole buffer also shows that the part behind the file's bytes was filled with
    // 0xFF and not with zeros.
    EXPECT_EQ(small.main, erased);
}

// Names are UTF-8 on every system: a file named in any letters loads by its
// UTF-8 name (on Windows through the wide calls, whatever the code page).
TEST(Loader, FileNamedInAnyLettersLoads) {
    test::FirmwareFiles files;
    const std::string plain = files.Make("plain.cax", test::Model(0x84));
    for (const std::u8string name : {u8"Mise \u00e0 jour \u00e9t\u00e9.cax", u8"B4 \u2013 \u20ac \u0152uvre.cax",
                                     u8"\u041f\u0440\u043e\u0448\u0438\u0432\u043a\u0430 \U0001F4BE.cax"}) {
        // The same bytes as plain char, which is the form in which LoadFirmware takes a name.
        const std::string utf8(name.begin(), name.end());
        SCOPED_TRACE(utf8);
        // Made by a path from UTF-8 text, not by the code under test.
        const std::filesystem::path made = std::filesystem::path(files.dir.path()) / std::filesystem::path(name);
        ASSERT_TRUE(std::filesystem::copy_file(plain, made));
        LoaderRun run;
        EXPECT_STREQ(Name(run.Load(files.Path(utf8))), "None");
        // The retries could hide a name that opens only at a later attempt, so none may have
        // failed.
        EXPECT_EQ(run.openFailures, 0);
        EXPECT_EQ(run.image.panelType, 5);
    }
}

}  // namespace
}  // namespace velmor

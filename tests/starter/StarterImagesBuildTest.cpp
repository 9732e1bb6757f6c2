// The build's guard on the Starter images: the folder check that the
// configure step runs (cmake/StarterImages.cmake in script mode) and the
// generator's embed step. A release build takes real images only.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "support/TestSupport.h"
#include "starter/EmulatorImage.h"

namespace {

using velmor::test::TempDir;

// A status of -1 stands for a command that could not be started or did not exit by itself, so a
// test for 0 fails in these cases too.
struct Result {
    int status = -1;
    std::string output;
};

// Makes one shell word of a path. A quote inside ends the quoted part, adds an escaped quote and
// opens a new part: a'b becomes 'a'\''b'.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs the command through the shell. The pipe is read to its end before pclose, because a child
// with output still to write would otherwise block or be cut off.
Result Shell(const std::string& cmd) {
    Result r;
    // popen hands back standard output only, and CMake prints its errors on standard error, so the
    // two are joined.
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr) return r;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
    const int st = pclose(p);
    // CMake wraps its messages: one blank for every run of white space.
    std::string flat;
    for (char c : r.output) {
        const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
        if (!space) flat += c;
        else if (!flat.empty() && flat.back() != ' ') flat += ' ';
    }
    r.output = flat;
    // pclose returns a wait status, not an exit code; a command ended by a signal gives -1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::vector<char> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Adds the first 0x2000 bytes to 0x3ABC modulo 65536 and stores the sum low byte first at 0x2000
// and 0x2001: 0x2000 zero bytes give BC 3A. Each byte is taken as unsigned, since a signed char of
// 0xFF would add -1 instead of 255. The image must hold at least 0x2002 bytes.
void StoreCheckValue(std::vector<char>& img) {
    std::uint16_t v = 0x3ABC;
    for (std::size_t i = 0; i < 0x2000; ++i) v = static_cast<std::uint16_t>(v + static_cast<std::uint8_t>(img[i]));
    img[0x2000] = static_cast<char>(v & 0xFF);
    img[0x2001] = static_cast<char>(v >> 8);
}

// Two image folders made by the generator: its emulator images, and the same
// images with the descriptor replaced, standing in for the real ones.
class ImageFolders : public ::testing::Test {
protected:
    // Generates both folders, then edits the 20 images in real (2 editions, 5 chips, 2 variants).
    // A failed ASSERT here keeps the test body from running on half-made folders.
    void SetUp() override {
        ASSERT_EQ(Shell(Quote(VELMOR_STARTER_IMAGES_GENERATOR) + " generate " + Quote(emu.path())).status, 0);
        ASSERT_EQ(Shell(Quote(VELMOR_STARTER_IMAGES_GENERATOR) + " generate " + Quote(real.path())).status, 0);
        for (const char* ed : {"fr", "nl"})
            for (int chip = 5; chip <= 9; ++chip)
                for (const char* var : {"std", "b5"}) {
                    const std::string f = real.File(Name(ed, chip, var));
                    auto img = ReadAll(f);
                    ASSERT_EQ(img.size(), velmor::emuimage::kImageSize);
                    // Copies the 11 characters without the closing zero. The check value is stored
                    // again after the edit, so that the image passes as a sound one with another
                    // descriptor.
                    std::memcpy(&img[velmor::emuimage::kDescriptorOffset], "REAL-CODE..", 11);
                    StoreCheckValue(img);
                    WriteAll(f, img);
                }
    }
    static std::string Name(const std::string& ed, int chip, const std::string& var) {
        return "starter-" + ed + "-" + std::to_string(chip) + "-" + var + ".bin";
    }
    // CMake's script mode needs the -D definitions before -P, hence the order. An empty dir
    // defines no folder variable at all, as in a configure step without a folder.
    static Result Check(const std::string& dir, bool release) {
        std::string cmd = Quote(VELMOR_CMAKE_COMMAND);
        if (release) cmd += " -DVELMOR_RELEASE=ON";
        if (!dir.empty()) cmd += " " + Quote("-DVELMOR_STARTER_IMAGES_DIR=" + dir);
        return Shell(cmd + " -P " + Quote(VELMOR_STARTER_IMAGES_CMAKE));
    }
    static Result Embed(const std::string& ed, const std::string& dir, const std::string& out, bool release) {
        return Shell(Quote(VELMOR_STARTER_IMAGES_GENERATOR) + " embed " + ed + " " + Quote(dir) + " " + Quote(out) +
                   (release ? " --release" : ""));
    }
    TempDir emu, real, out;
};

TEST_F(ImageFolders, ConfigureCheckOfTheFolder) {
    // A real folder with one image one byte short, one with an image missing.
    TempDir shortImage, missingImage;
    // The pattern stays outside the quotes so that the shell expands it. Working on copies leaves
    // the fixture's own folders whole for the other rows.
    ASSERT_EQ(Shell("cp " + Quote(real.path()) + "/*.bin " + Quote(shortImage.path())).status, 0);
    ASSERT_EQ(Shell("cp " + Quote(real.path()) + "/*.bin " + Quote(missingImage.path())).status, 0);
    // One byte off 8448 gives the 8447 that the rows below look for.
    auto img = ReadAll(shortImage.File(Name("nl", 8, "b5")));
    img.pop_back();
    WriteAll(shortImage.File(Name("nl", 8, "b5")), img);
    std::remove(missingImage.File(Name("fr", 6, "std")).c_str());
    // A real folder with one emulator image slipped in.
    TempDir mixed;
    ASSERT_EQ(Shell("cp " + Quote(real.path()) + "/*.bin " + Quote(mixed.path())).status, 0);
    // The copy replaces the real image of the same name, so the folder still has the full set of
    // names and only the content gives it away.
    ASSERT_EQ(Shell("cp " + Quote(emu.File(Name("fr", 9, "b5"))) + " " + Quote(mixed.path())).status, 0);

    struct Row {
        const char* name;
        std::string dir;
        bool release;
        bool ok;
        const char* says;
    };
    const Row rows[] = {
        {"release without a folder", "", true, false, "needs the real Starter images"},
        {"release with emulator images", emu.path(), true, false, "is an emulator Starter image"},
        {"release with one emulator image among real ones", mixed.path(), true, false, "starter-fr-9-b5.bin is an emulator"},
        {"release with a short image", shortImage.path(), true, false, "starter-nl-8-b5.bin has 8447 bytes"},
        {"release with a missing image", missingImage.path(), true, false, "starter-fr-6-std.bin is missing"},
        {"release with a file for a folder", real.File(Name("fr", 5, "std")), true, false, "is not a folder"},
        {"release with the real images", real.path(), true, true, "emulator=FALSE"},
        {"development build without a folder", "", false, true, "emulator=TRUE"},
        {"development build with emulator images", emu.path(), false, true, "emulator=TRUE"},
        {"development build with a short image", shortImage.path(), false, false, "has 8447 bytes"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Result res = Check(r.dir, r.release);
        EXPECT_EQ(res.status == 0, r.ok) << res.output;
        EXPECT_NE(res.output.find(r.says), std::string::npos) << res.output;
    }
}

TEST_F(ImageFolders, EmbedRefusesEmulatorImagesInARelease) {
    const std::string cpp = out.File("images.cpp");
    Result r = Embed("fr", emu.path(), cpp, true);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("is an emulator Starter image"), std::string::npos) << r.output;

    r = Embed("nl", real.path(), cpp, true);
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<char> src = ReadAll(cpp);
    EXPECT_NE(std::string(src.begin(), src.end()).find("kStarterImagesNlEmulator = false"), std::string::npos);

    // Written over the source of the real images: finding true here also shows that the old false
    // was replaced.
    r = Embed("nl", emu.path(), cpp, false);
    ASSERT_EQ(r.status, 0) << r.output;
    src = ReadAll(cpp);
    EXPECT_NE(std::string(src.begin(), src.end()).find("kStarterImagesNlEmulator = true"), std::string::npos);
}

TEST_F(ImageFolders, EmbedRefusesImagesThatAreNotLaidOutAsCarriedImages) {
    struct Row {
        const char* name;
        std::string file;
        void (*damage)(std::vector<char>&);
        const char* says;
    };
    // Damage below 0x2000 spoils the check value, so the two REG rows store it again to get past
    // that check and reach the one they name. The first row leaves it wrong. The filling row needs
    // no repair: 0x20FF, the last byte of 8448, lies behind the summed bytes and the check value.
    const Row rows[] = {
        {"code byte changed", Name("fr", 7, "std"), [](std::vector<char>& i) { i[0x300] ^= 1; },
         "wrong image check value"},
        {"REG mask not all FF", Name("fr", 7, "b5"),
         [](std::vector<char>& i) {
             i[0x13] = 0x01;
             StoreCheckValue(i);
         },
         "REG mask"},
        {"no REG record", Name("fr", 5, "std"),
         [](std::vector<char>& i) {
             i[0x1B] = 0;
             StoreCheckValue(i);
         },
         "no REG record"},
        {"filling not 0xFF", Name("fr", 8, "std"), [](std::vector<char>& i) { i[0x20FF] = 0; }, "filled with 0xFF"},
        {"too long", Name("fr", 9, "std"), [](std::vector<char>& i) { i.push_back(char(0xFF)); }, "has 8449 bytes"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TempDir dir;
        ASSERT_EQ(Shell("cp " + Quote(real.path()) + "/*.bin " + Quote(dir.path())).status, 0);
        auto img = ReadAll(dir.File(r.file));
        r.damage(img);
        WriteAll(dir.File(r.file), img);
        // Not a release, so the refusal comes from the layout and not from the ban on emulator
        // images.
        const Result res = Embed("fr", dir.path(), out.File("x.cpp"), false);
        EXPECT_NE(res.status, 0);
        EXPECT_NE(res.output.find(r.says), std::string::npos) << res.output;
        EXPECT_NE(res.output.find(r.file), std::string::npos) << res.output;
    }

    // An emulator image under another edition's name would install the wrong
    // Starter.
    TempDir swapped;
    ASSERT_EQ(Shell("cp " + Quote(emu.path()) + "/*.bin " + Quote(swapped.path())).status, 0);
    // The image is whole, and chip and variant match the name too, so just the edition can give it
    // away.
    ASSERT_EQ(Shell("cp " + Quote(emu.File(Name("nl", 7, "std"))) + " " + Quote(swapped.File(Name("fr", 7, "std"))))
                  .status,
              0);
    const Result res = Embed("fr", swapped.path(), out.File("x.cpp"), false);
    EXPECT_NE(res.status, 0);
    EXPECT_NE(res.output.find("another edition, chip or variant"), std::string::npos) << res.output;
}

}  // namespace

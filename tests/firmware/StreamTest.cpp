#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "FirmwareFiles.h"
#include "firmware/FileStream.h"
#include "firmware/TSMFileStream.h"

namespace velmor {
namespace {

using test::LoadBytes;
using test::SaveBytes;

std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(g());
    return v;
}

// Reads the whole stream in blocks of the given size.
std::vector<std::uint8_t> ReadInBlocks(TSMFileStream& s, std::int32_t block) {
    std::vector<std::uint8_t> out, buf(static_cast<std::size_t>(block));
    for (;;) {
        const std::int32_t n = s.Read(buf.data(), block);
        out.insert(out.end(), buf.begin(), buf.begin() + n);
        if (n < block) break;
    }
    return out;
}

class Stream : public ::testing::Test {
protected:
    test::TempDir dir;
};

TEST_F(Stream, DescramblesWhatTheCaxToolScrambled) {
    // The main section of a file made by the scrambling side reads back plain.
    std::vector<std::uint8_t> plain = RandomBytes(0x60000, 1);
    std::string error;
    const std::string path = dir.File("f.cax");
    ASSERT_TRUE(cax::WriteRaw(path, plain, cax::StKind::None, {}, error)) << error;
    TSMFileStream s(path, FileStream::fmOpenRead);
    ASSERT_TRUE(s.IsOpen());
    EXPECT_EQ(s.Size(), 0x60000);
    EXPECT_EQ(ReadInBlocks(s, 0x60000), plain);
}

TEST_F(Stream, BlockSizeDoesNotMatterKeysCarryOver) {
    const std::string path = dir.File("raw.bin");
    SaveBytes(path, RandomBytes(20000, 2));
    std::vector<std::uint8_t> whole;
    {
        TSMFileStream s(path, FileStream::fmOpenRead);
        whole = ReadInBlocks(s, 20000);
    }
    ASSERT_EQ(whole.size(), 20000u);
    for (std::int32_t block : {1, 7, 512, 29, 227}) {
        TSMFileStream s(path, FileStream::fmOpenRead);
        EXPECT_EQ(ReadInBlocks(s, block), whole) << "block " << block;
    }
    // A zero count reads nothing and moves no key.
    TSMFileStream s(path, FileStream::fmOpenRead);
    std::uint8_t b = 0;
    EXPECT_EQ(s.Read(&b, 0), 0);
    EXPECT_EQ(s.KeyPositionA(), 0);
    EXPECT_EQ(s.KeyPositionB(), 0);
}

TEST_F(Stream, KeyPairRepeatsEvery6583Bytes) {
    // With every file byte equal, the plain byte depends only on the two key
    // positions: p and p + 6583 agree, while p + 29 and p + 227 alone do not.
    const std::string path = dir.File("zeros.bin");
    SaveBytes(path, std::vector<std::uint8_t>(6583 * 2 + 10, 0x00));
    TSMFileStream s(path, FileStream::fmOpenRead);
    const auto plain = ReadInBlocks(s, 4096);
    ASSERT_EQ(plain.size(), 6583u * 2 + 10);
    int sameAt29 = 0, sameAt227 = 0;
    for (std::size_t p = 0; p + 6583 < plain.size(); ++p) {
        ASSERT_EQ(plain[p], plain[p + 6583]) << p;
        sameAt29 += plain[p] == plain[p + 29];
        sameAt227 += plain[p] == plain[p + 227];
    }
    EXPECT_LT(sameAt29, 1000);
    EXPECT_LT(sameAt227, 1000);
}

TEST_F(Stream, SetPositionKeepsKeysInStepInheritedSeekDoesNot) {
    const auto raw = RandomBytes(8000, 3);
    const std::string path = dir.File("raw.bin");
    SaveBytes(path, raw);
    std::vector<std::uint8_t> whole;
    {
        TSMFileStream s(path, FileStream::fmOpenRead);
        whole = ReadInBlocks(s, 8000);
    }
    struct Case { std::int32_t offset; std::uint16_t a, b; };
    for (const Case& c : {Case{1000, 14, 92}, Case{29, 0, 29}, Case{227, 24, 0}, Case{6583, 0, 0}, Case{0, 0, 0}}) {
        TSMFileStream s(path, FileStream::fmOpenRead);
        std::vector<std::uint8_t> skip(123);
        s.Read(skip.data(), 123);  // keys somewhere else first
        EXPECT_EQ(s.SetPosition(c.offset), c.offset);
        EXPECT_EQ(s.KeyPositionA(), c.a);
        EXPECT_EQ(s.KeyPositionB(), c.b);
        const auto rest = ReadInBlocks(s, 500);
        EXPECT_EQ(rest, std::vector<std::uint8_t>(whole.begin() + c.offset, whole.end())) << c.offset;
    }
    // The inherited seek moves the file only: bytes from 1000 on are then
    // descrambled with the keys of position 0, as if the file began there.
    const std::string tail = dir.File("tail.bin");
    SaveBytes(tail, std::vector<std::uint8_t>(raw.begin() + 1000, raw.end()));
    std::vector<std::uint8_t> tailPlain;
    {
        TSMFileStream t(tail, FileStream::fmOpenRead);
        tailPlain = ReadInBlocks(t, 512);
    }
    TSMFileStream s(path, FileStream::fmOpenRead);
    EXPECT_EQ(s.Seek(1000, FileStream::Origin::Beginning), 1000);
    EXPECT_EQ(s.KeyPositionA(), 0);
    EXPECT_EQ(ReadInBlocks(s, 512), tailPlain);
    // A position that cannot be set changes nothing.
    EXPECT_EQ(s.SetPosition(-5), -1);
}

TEST_F(Stream, WriteStoresBytesUnchanged) {
    const std::string path = dir.File("w.bin");
    SaveBytes(path, std::vector<std::uint8_t>(64, 0xEE));
    const auto data = RandomBytes(40, 4);
    {
        TSMFileStream s(path, FileStream::fmOpenReadWrite);
        ASSERT_TRUE(s.IsOpen());
        EXPECT_EQ(s.SetPosition(10), 10);
        EXPECT_EQ(s.Write(data.data(), 40), 40);
    }
    auto want = std::vector<std::uint8_t>(64, 0xEE);
    std::copy(data.begin(), data.end(), want.begin() + 10);
    EXPECT_EQ(LoadBytes(path), want);
    // Read-only streams write nothing.
    TSMFileStream r(path, FileStream::fmOpenRead);
    EXPECT_EQ(r.Write(data.data(), 40), 0);
    EXPECT_EQ(LoadBytes(path), want);
}

TEST_F(Stream, OpenFailureIsReportedNotThrown) {
    for (const std::string& name : {dir.File("missing.cax"), dir.path(), std::string()}) {
        TSMFileStream s(name, FileStream::fmOpenRead);
        EXPECT_FALSE(s.IsOpen()) << name;
        std::uint8_t b[4];
        EXPECT_EQ(s.Read(b, 4), 0);
        EXPECT_EQ(s.Size(), -1);
    }
}

}  // namespace
}  // namespace velmor

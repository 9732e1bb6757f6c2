// The Starter images of both editions and the pure part of the Starter update:
// image choice, assembly, image check value and REG patch. The sums are
// cross-checked against panel-sim's own computation of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "StarterArea.h"
#include "editions/Edition.h"
#include "starter/EmulatorImage.h"
#include "starter/ImageAssembly.h"

namespace velmor {
namespace {

// Holds pointers to the editions themselves and not copies, so the tests see the images and flags
// that the build really carries.
const std::vector<const Edition*> kEditions{&EditionFr(), &EditionNl()};

// Reads the check value stored behind the 0x2000 covered bytes, low byte first: BC 3A reads as
// 0x3ABC.
std::uint16_t StoredCheck(const StarterImage& img) {
    return static_cast<std::uint16_t>(img[0x2000] | (img[0x2001] << 8));
}

// Chips 5 to 9 have images and other chip numbers give no choice. Type 8 selects the B5 variant,
// and the other types tried here, up to 0xFF, select the standard one.
TEST(StarterImageChoice, ChipRowAndTypeColumn) {
    const auto Std = StarterVariant::Standard;
    const auto B5 = StarterVariant::B5;
    struct Row {
        int chip, type;
        std::optional<StarterImageChoice> want;
    };
    const Row rows[] = {
        {7, 8, StarterImageChoice{7, B5}},   {7, 4, StarterImageChoice{7, Std}},
        {5, 0, StarterImageChoice{5, Std}},  {5, 8, StarterImageChoice{5, B5}},
        {9, 7, StarterImageChoice{9, Std}},  {9, 8, StarterImageChoice{9, B5}},
        {6, 9, StarterImageChoice{6, Std}},  {8, 0xFF, StarterImageChoice{8, Std}},  // any other type: standard
        {1, 8, std::nullopt},                {2, 4, std::nullopt},
        {3, 0, std::nullopt},                {4, 8, std::nullopt},
        {0, 8, std::nullopt},                {10, 8, std::nullopt},
        {0xFF, 0, std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("chip " + std::to_string(r.chip) + " type " + std::to_string(r.type));
        EXPECT_EQ(ChooseStarterImage(static_cast<std::uint8_t>(r.chip), static_cast<std::uint8_t>(r.type)), r.want);
    }
}

// The image can be had whole or byte by byte. Both ways are compared with the table of the
// edition, so they cannot drift apart.
TEST(StarterImageSource, AssemblyAndByteSourceGiveTheChosenImage) {
    for (const Edition* e : kEditions) {
        for (std::uint8_t chip = 5; chip <= 9; ++chip) {
            for (std::uint8_t type : {std::uint8_t{4}, std::uint8_t{8}}) {
                SCOPED_TRACE(e->code + " chip " + std::to_string(chip) + " type " + std::to_string(type));
                // The rule is written out again here instead of calling ChooseStarterImage, so a
                // wrong choice there cannot hide itself.
                const StarterVariant v = type == 8 ? StarterVariant::B5 : StarterVariant::Standard;
                const std::uint8_t* want = e->starterImages.Image(chip, v);
                // Asserted, because the comparison below would otherwise read through a null
                // pointer.
                ASSERT_NE(want, nullptr);
                const auto img = AssembleStarterImage(*e, chip, type);
                ASSERT_TRUE(img.has_value());
                EXPECT_EQ(std::memcmp(img->data(), want, kStarterImageSize), 0);
                // Samples the first byte, the start of the REG record, the low byte of the check
                // value and the last byte of the image.
                for (std::size_t off : {std::size_t{0}, std::size_t{0x10}, std::size_t{0x2000}, kStarterImageSize - 1})
                    EXPECT_EQ(StarterImageByte(*e, chip, type, off), want[off]) << "offset " << off;
                // The first offset past the end must give no value instead of reading beyond the
                // image.
                EXPECT_EQ(StarterImageByte(*e, chip, type, kStarterImageSize), std::nullopt);
                // The emulator image says which Starter it installs: the choice reaches the bytes.
                if (e->starterImages.emulator) {
                    EXPECT_EQ((*img)[emuimage::kChipOffset], chip);
                    EXPECT_EQ((*img)[emuimage::kVariantOffset],
                              type == 8 ? emuimage::kVariantB5 : emuimage::kVariantStandard);
                }
            }
        }
        for (std::uint8_t chip : {1, 2, 3, 4}) {
            SCOPED_TRACE(e->code + " chip " + std::to_string(chip));
            EXPECT_FALSE(AssembleStarterImage(*e, chip, 7).has_value());
            EXPECT_EQ(StarterImageByte(*e, chip, 7, 0), std::nullopt);
        }
    }
}

TEST(StarterImages, EveryCarriedImagePassesItsCheckAndHasTheLayout) {
    for (const Edition* e : kEditions) {
        for (std::uint8_t chip = 5; chip <= 9; ++chip) {
            for (std::uint8_t type : {std::uint8_t{0}, std::uint8_t{8}}) {
                SCOPED_TRACE(e->code + " chip " + std::to_string(chip) + " type " + std::to_string(type));
                // The optional is read without a test, which relies on chips 5 to 9 having an
                // image. The copy is not const because CheckImageValue may write to it.
                auto img = *AssembleStarterImage(*e, chip, type);
                const StarterImage before = img;
                EXPECT_TRUE(CheckImageValue(img));
                EXPECT_EQ(img, before);  // a matching check stores nothing
                EXPECT_EQ(StoredCheck(img), panelsim::ImageCheckValue(img.data()));
                EXPECT_TRUE(panelsim::LooksLikeStarterImage(img.data()));  // REG form, 0xFF filling
                // The REG record takes the 12 bytes from 0x10 to 0x1B, and a carried image holds
                // the default one there.
                EXPECT_TRUE(std::equal(img.begin() + 0x10, img.begin() + 0x1C, panelsim::DefaultReg().begin()));
            }
        }
    }
}

TEST(StarterImages, TheBuildSaysWhetherItCarriesEmulatorImages) {
    for (const Edition* e : kEditions) {
        SCOPED_TRACE(e->code);
        int emulator = 0;
        for (std::uint8_t chip = 5; chip <= 9; ++chip)
            for (StarterVariant v : {StarterVariant::Standard, StarterVariant::B5})
                emulator += emuimage::IsEmulatorImage(e->starterImages.Image(chip, v));
        // One emulator image among the ten of an edition is enough to require the flag, so a mixed
        // build must declare itself as well.
        EXPECT_EQ(e->starterImages.emulator, emulator > 0);
    }
}

TEST(StarterImages, EmulatorImagesInstallAStarter52OfTheEditionsLanguage) {
    // Collected across both editions, so an image that one edition shares with the other would
    // lower the count at the end.
    std::set<std::vector<std::uint8_t>> distinct;
    for (const Edition* e : kEditions) {
        // Skipping leaves the whole test, not just this round of the loop, so the count at the end
        // is not reached either.
        if (!e->starterImages.emulator) GTEST_SKIP() << "built with real Starter images";
        for (std::uint8_t chip = 5; chip <= 9; ++chip) {
            for (StarterVariant v : {StarterVariant::Standard, StarterVariant::B5}) {
                SCOPED_TRACE(e->code + " chip " + std::to_string(chip) + (v == StarterVariant::B5 ? " B5" : " std"));
                const std::uint8_t* img = e->starterImages.Image(chip, v);
                ASSERT_TRUE(emuimage::IsEmulatorImage(img));
                EXPECT_EQ(img[emuimage::kVersionOffset], 0x52);
                EXPECT_EQ(img[emuimage::kLanguageOffset], e->languageCode);
                EXPECT_EQ(img[emuimage::kVariantOffset], static_cast<std::uint8_t>(v));
                EXPECT_EQ(img[emuimage::kChipOffset], chip);

                // The Starter area as the panel holds it once installed.
                std::vector<std::uint8_t> area(0x10000, 0xFF);
                // Only the first 0x2000 bytes are installed; the check value behind them belongs
                // to the image and not to the Starter area. The rest stays at 0xFF.
                std::copy_n(img, 0x2000, area.begin());
                EXPECT_EQ(area[0x1FF9], e->languageCode);
                EXPECT_EQ(area[0x1FFA], '5');
                EXPECT_EQ(area[0x1FFB], '2');
                // The four bytes are stored low byte first. The last one is widened before the
                // shift, since a byte promoted to int and moved up by 24 could reach the sign bit.
                const std::uint32_t stored = area[0x1FFC] | (area[0x1FFD] << 8) | (area[0x1FFE] << 16) |
                                             (std::uint32_t{area[0x1FFF]} << 24);
                EXPECT_EQ(stored, panelsim::StarterSum(area.data()));

                // The session's REG record is patched in before writing: the
                // installed Starter's sum leaves it out and still matches.
                StarterImage work;
                std::copy_n(img, kStarterImageSize, work.begin());
                panelsim::Reg w;
                // This is the same mask as the REG=W= preset.
                ASSERT_TRUE(panelsim::RegFromMaskText("0100000000000000", w));
                PatchReg(work, w);
                // The patched bytes replace the first copy while stored keeps the sum read before.
                // The two can agree only if the sum passes over the REG bytes.
                std::copy_n(work.begin(), 0x2000, area.begin());
                EXPECT_EQ(stored, panelsim::StarterSum(area.data()));

                // The check value is left out, so two images count as different only if their
                // installed bytes differ.
                distinct.insert(std::vector<std::uint8_t>(img, img + 0x2000));
            }
        }
    }
    EXPECT_EQ(distinct.size(), 20u);  // the opaque bytes differ per edition, chip and variant
}

// The three offsets are a byte in the middle, the last byte the sum covers, and the high byte of
// the stored value, where the code is intact and the stored value alone is wrong.
TEST(ImageCheck, AMismatchReportsAndStoresTheComputedValue) {
    struct Row {
        const char* name;
        std::size_t offset;  // damaged byte
    };
    const Row rows[] = {{"code byte", 0x100}, {"last covered byte", 0x1FFF}, {"stored value", 0x2001}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto img = *AssembleStarterImage(EditionFr(), 7, 4);
        // XOR with a value other than 0 changes the byte for certain. The sum then moves by less
        // than 256 and cannot wrap round to the old value.
        img[r.offset] ^= 0x5A;
        StarterImage want = img;
        // Computed from the damaged image, so the expected result keeps the damage and only gets a
        // check value that fits it.
        const std::uint16_t v = panelsim::ImageCheckValue(img.data());
        want[0x2000] = static_cast<std::uint8_t>(v);
        want[0x2001] = static_cast<std::uint8_t>(v >> 8);
        EXPECT_FALSE(CheckImageValue(img));
        EXPECT_EQ(img, want);  // only the check value changed
        // The first call reports the mismatch and stores the new value, so the second call
        // succeeds on the same damaged image. A caller that needs to know about damage must use
        // the first answer.
        EXPECT_TRUE(CheckImageValue(img));
    }
    // Bytes past 0x2001 are not covered.
    auto img = *AssembleStarterImage(EditionFr(), 7, 4);
    img[0x2002] = 0;
    EXPECT_TRUE(CheckImageValue(img));
}

TEST(ImageCheck, StartsAt3ABC) {
    StarterImage img;
    img.fill(0);
    // With all bytes 0 nothing is added, and the start value itself comes out.
    EXPECT_EQ(ImageCheckValue(img), 0x3ABC);
    // These are the first and the last covered bytes. A sum that stopped one byte early would give
    // 0x3BBB instead of 0x3C01.
    img[0] = 0xFF;
    img[0x1FFF] = 0x46;  // 0x3ABC + 0x145 = 0x3C01
    EXPECT_EQ(ImageCheckValue(img), 0x3C01);
    img.fill(0xFF);  // 0x3ABC + 0x2000 * 0xFF wraps modulo 0x10000
    // In full the sum is 0x201ABC, of which 0x1ABC remains. The filled bytes from 0x2000 on must
    // not be added.
    EXPECT_EQ(ImageCheckValue(img), static_cast<std::uint16_t>(0x3ABC + 0x2000 * 0xFF));
}

TEST(RegPatch, ARecordThatDiffersChangesTheStoredValueOnlyAnEqualOneLeavesIt) {
    for (const Edition* e : kEditions) {
        SCOPED_TRACE(e->code);
        const StarterImage original = *AssembleStarterImage(*e, 9, 8);

        StarterImage same = original;
        // With an equal record the patch must leave the image as it was, the check value included.
        PatchReg(same, panelsim::DefaultReg());  // the record every image carries
        EXPECT_EQ(same, original);

        panelsim::Reg w;
        ASSERT_TRUE(panelsim::RegFromMaskText("0100000000000000", w));
        StarterImage patched = original;
        PatchReg(patched, w);
        EXPECT_TRUE(std::equal(w.begin(), w.end(), patched.begin() + 0x10));
        // The two records have different byte sums, so a patch that forgot to renew the check
        // value would be noticed here; the next line then shows that the new value is right.
        EXPECT_NE(StoredCheck(patched), StoredCheck(original));
        EXPECT_EQ(StoredCheck(patched), panelsim::ImageCheckValue(patched.data()));
        EXPECT_TRUE(panelsim::LooksLikeStarterImage(patched.data()));
        for (std::size_t i = 0; i < kStarterImageSize; ++i) {
            // Only the record at 0x10 to 0x1B and the two check bytes at 0x2000 and 0x2001 may
            // change. The loop compares all the other offsets.
            if (i < 0x10 || (i >= 0x1C && i < 0x2000) || i >= 0x2002) {
                ASSERT_EQ(patched[i], original[i]) << "offset " << i;
            }
        }
    }
}

}  // namespace
}  // namespace velmor

/*
 * Tests the decoding of the identification block and the check computations on hand-made bytes,
 * without files or a window. An 18-byte text goes through DecodeIdentification, whose result and
 * BLG flag then feed ProgramVersion and ProgramText; the model names and language abbreviations
 * used in those texts are also tested alone. The check tests run ComputeBlockCheck and
 * StImageCheck on computed patterns and compare the ST value with the one from the cax library, so
 * both implementations must change together.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "CaxFile.h"
#include "firmware/CheckValues.h"
#include "firmware/Identification.h"
#include "firmware/StImage.h"
#include "session/Context.h"

namespace velmor {
namespace {

// Lays out the text as the decoder expects it: marker in bytes 0 to 3, model in 4, eleven digits
// in 5 to 15, language in 16, beta in 17. The copies go by length because the markers begin with a
// zero byte and would be empty as C strings. chars must hold at least eleven characters.
IdentText Text(const char marker[4], std::uint8_t model, const char* chars, std::uint8_t lang, std::uint8_t beta) {
    IdentText t{};
    std::memcpy(&t[0], marker, 4);
    t[4] = model;
    std::memcpy(&t[5], chars, 11);
    t[16] = lang;
    t[17] = beta;
    return t;
}

TEST(Identification, DecodesMarkersModelsVersionsAndTexts) {
    struct Case {
        const char* marker;  // zero byte + three letters
        std::uint8_t model;
        const char* chars;
        std::uint8_t lang, beta;
        bool recognised, orvik, blg;
        // The panel type: codes 0 to 4 stay as they are, while 0x84, 0x42, 0x43 and 0x48 become 5
        // to 8 in that order.
        std::uint8_t wantModel;
        // Three version digits, eight date digits and three beta digits: 1.21 of 2022-06-02 with
        // beta 5 gives 12120220602005.
        const char* wantVersion;
        const char* wantText;
    };
    const Case cases[] = {
        {"\0COR", 0x42, "12120220602", 15, 5, true, false, false, 6, "12120220602005",
         "CORVANT B3 v1.21 2022-06-02 BETA 005 FR"},
        // Below 1.14 the beta byte is ignored.
        {"\0COR", 0x42, "11320220602", 15, 7, true, false, false, 6, "11320220602000",
         "CORVANT B3 v1.13 2022-06-02 FR"},
        {"\0COR", 0x00, "11419991231", 1, 7, true, false, false, 0, "11419991231007",
         "CORVANT A1 v1.14 1999-12-31 BETA 007 EN"},
        {"\0orv", 0x03, "12020210101", 15, 0, true, true, false, 3, "12020210101000",
         "ORVIK CORVANT A4 v1.20 2021-01-01 FR"},
        {"\0Vro", 0x04, "12020210101", 9, 0, true, true, false, 4, "12020210101000",
         "ORVIK CORVANT A4-GSM S v1.20 2021-01-01 NL"},
        {"\0BLG", 0x84, "12120220602", 9, 0, true, false, true, 5, "12120220602000",
         "CORVANT A4-GSM L v1.21 2022-06-02 NB"},
        {"\0BLG", 0x43, "12120220602", 15, 0, true, false, true, 7, "12120220602000",
         "CORVANT B4 v1.21 2022-06-02 FB"},
        {"\0CAX", 0x48, "12120220602", 9, 0, true, false, false, 8, "12120220602000",
         "CORVANT B5 v1.21 2022-06-02 NL"},
        {"\0cor", 0x01, "10019950101", 28, 255, true, false, false, 1, "10019950101000",
         "CORVANT A2 v1.00 1995-01-01 ?? (28)"},
        {"\0Roc", 0x02, "12220230101", 30, 12, true, false, false, 2, "12220230101012",
         "CORVANT A3 v1.22 2023-01-01 BETA 012 LT"},
        // A code outside the table keeps its value and names no model.
        {"\0COR", 0x99, "12120220602", 15, 0, true, false, false, 0x99, "12120220602000",
         "CORVANT ??? (153) v1.21 2022-06-02 FR"},
        // Unrecognised markers (case matters; the zero byte is part of it).
        {"\0XYZ", 0x42, "12120220602", 15, 0, false, false, false, 0xFF, "\xFF", ""},
        {"\0Cor", 0x42, "12120220602", 15, 0, false, false, false, 0xFF, "\xFF", ""},
        {" COR", 0x42, "12120220602", 15, 0, false, false, false, 0xFF, "\xFF", ""},
    };
    for (const Case& c : cases) {
        // Skips the first marker byte; a zero there would cut the trace text short when printed.
        SCOPED_TRACE(std::string(c.marker + 1, 3) + " " + c.chars);
        bool blg = true;  // every decoding clears it first
        const Identification id = DecodeIdentification(Text(c.marker, c.model, c.chars, c.lang, c.beta), blg);
        EXPECT_EQ(id.recognised, c.recognised);
        EXPECT_EQ(id.orvik, c.orvik);
        EXPECT_EQ(blg, c.blg);
        EXPECT_EQ(id.model, c.wantModel);
        // For an unrecognised marker the version is the single character 0xFF, not an empty
        // string, while the text is empty.
        EXPECT_EQ(ProgramVersion(id), c.wantVersion);
        EXPECT_EQ(ProgramText(id, blg), c.wantText);
    }
}

TEST(Identification, ReadsTheBlockAtItsFlashAddresses) {
    // The filler 0xEE shows up in the result if a byte is read from a wrong address.
    std::vector<std::uint8_t> image(0x20000, 0xEE);
    const IdentText t = Text("\0COR", 0x43, "12120220602", 9, 3);
    // Only 17 of the 18 bytes lie together. The beta byte is kept apart at 0x12019, eight bytes
    // after the place where it would follow the language.
    std::memcpy(&image[0x12000], t.data(), 17);
    image[0x12019] = 3;
    EXPECT_EQ(IdentTextFromImage(image.data()), t);
}

TEST(Identification, ModelNames) {
    EXPECT_EQ(ModelName(0), "            CORVANT A1");
    EXPECT_EQ(ModelName(4), "      CORVANT A4-GSM S");
    EXPECT_EQ(ModelName(8), "            CORVANT B5");
    // Known names are padded on the left to 22 characters; the texts for unknown codes are not
    // padded.
    for (int code = 0; code <= 8; ++code) EXPECT_EQ(ModelName(code).size(), 22u) << code;
    EXPECT_EQ(ModelName(9), "CORVANT ??? (9)");
    EXPECT_EQ(ModelName(255), "CORVANT ??? (255)");
    EXPECT_EQ(ModelName(-1), "CORVANT ??? (-1)");
}

TEST(Identification, LanguageAbbreviations) {
    const char* const all[] = {"PL", "EN", "UA", "RU", "DE", "SK", "IT", "CZ", "HU", "NL", "IE",
                               "NO", "DK", "IS", "GR", "FR", "ES", "PT", "FI", "SI", "SE", "TR",
                               "RO", "EE", "BG", "LV", "MK", "RS"};
    // The code is the position in the table. The entries stop at 27, and LT stands alone at 30
    // with gaps on both sides, so a plain bounds check on one list would not do.
    for (int code = 0; code < 28; ++code) EXPECT_EQ(LanguageAbbreviation(code, false), all[code]) << code;
    EXPECT_EQ(LanguageAbbreviation(28, false), "?? (28)");
    EXPECT_EQ(LanguageAbbreviation(29, false), "?? (29)");
    EXPECT_EQ(LanguageAbbreviation(30, false), "LT");
    EXPECT_EQ(LanguageAbbreviation(31, false), "?? (31)");
    EXPECT_EQ(LanguageAbbreviation(255, false), "?? (255)");
    // The BLG flag changes two abbreviations only.
    EXPECT_EQ(LanguageAbbreviation(9, true), "NB");
    EXPECT_EQ(LanguageAbbreviation(15, true), "FB");
    EXPECT_EQ(LanguageAbbreviation(1, true), "EN");
    EXPECT_EQ(LanguageAbbreviation(28, true), "?? (28)");
}

TEST(Identification, RegTextsAndLetters) {
    struct Case {
        // With byte 0 lowest, the four known masks cover separate runs of bits: W bit 0, B bits 1
        // to 17, G bits 18 to 34 and Y bits 35 to 54. A mask must match one of them whole to get
        // its letter.
        std::array<std::uint8_t, 8> mask;
        bool trailer;
        const char* text;
        // '?' means a mask that is shown but not known; 0 means that there is nothing to show, as
        // for a mask of all 0xFF or a bad frame.
        std::uint32_t letter;
    };
    const Case cases[] = {
        {{0x01, 0, 0, 0, 0, 0, 0, 0}, true, " / 0100000000000000 = W", 'W'},
        {{0xFE, 0xFF, 0x03, 0, 0, 0, 0, 0}, true, " / FEFF030000000000 = B", 'B'},
        {{0, 0, 0xFC, 0xFF, 0x07, 0, 0, 0}, true, " / 0000FCFF07000000 = G", 'G'},
        {{0, 0, 0, 0, 0xF8, 0xFF, 0x7F, 0}, true, " / 00000000F8FF7F00 = Y", 'Y'},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true, "", 0},
        {{0x12, 0x34, 0, 0, 0, 0, 0, 0}, true, " / 1234000000000000", '?'},
        {{0x01, 0, 0, 0, 0, 0, 0, 0}, false, "", 0},  // no trailing 0xAA
    };
    for (const Case& c : cases) {
        RegBytes reg{'R', 'E', 'G'};
        std::copy(c.mask.begin(), c.mask.end(), reg.begin() + 3);
        // The record is REG, eight mask bytes and a closing 0xAA; 0xAB breaks only the closing
        // byte.
        reg[11] = c.trailer ? 0xAA : 0xAB;
        const RegInfo r = RegTextAndLetter(reg);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.letter, c.letter);
    }
    // Mask and closing byte are valid here, so the third letter alone must cause the rejection.
    RegBytes noReg{'R', 'E', 'X', 0x01, 0, 0, 0, 0, 0, 0, 0, 0xAA};
    EXPECT_EQ(RegTextAndLetter(noReg).letter, 0u);
    EXPECT_EQ(RegTextAndLetter(noReg).text, "");
}

TEST(CheckValues, StartValuesSumXorAndNibbleSwap) {
    const std::uint8_t bytes[] = {0x01, 0x02};
    const CheckValues v = ComputeBlockCheck(bytes, 2);
    // The start values are 0xB094 for S and 0x7A for X: 0xB094 + 1 + 2 = 0xB097, and 0x7A ^ 1 ^ 2
    // = 0x79.
    EXPECT_EQ(v.S, 0xB097);
    EXPECT_EQ(v.X, 0x79);
    EXPECT_EQ(v.Y, 0x5F);  // 0x3E+1 = 0x3F -> 0xF3; 0xF3+2 = 0xF5 -> 0x5F
    // The sum wraps at 16 bits; byte by byte equals the whole run.
    std::vector<std::uint8_t> many(600, 0xFF);
    CheckValues w;
    for (auto b : many) w.Add(b);
    EXPECT_EQ(w, ComputeBlockCheck(many.data(), many.size()));
    // 45204 + 153000 = 198204, which wraps three times and leaves 1596, or 0x063C.
    EXPECT_EQ(w.S, static_cast<std::uint16_t>(0xB094 + 600 * 0xFF));
    EXPECT_EQ(w.X, 0x7A);  // an even number of 0xFF
}

TEST(StImage, CheckWordCoversTheKindsRangeAndIsRewrittenWhenWrong) {
    // word is the offset of the check word, lastCovered the last byte that influences it. In kind
    // A the word lies inside the covered range; in B and C it follows directly after it.
    struct Case { StKind kind; cax::StKind caxKind; std::size_t len, word, lastCovered; };
    const Case cases[] = {
        {StKind::A, cax::StKind::A, 61440, 0xDFBE, 0xDFFF},
        {StKind::B, cax::StKind::B, 128512, 0x1F5FE, 0x1F5FD},
        {StKind::C, cax::StKind::C, 30208, 0x75FE, 0x75FD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        std::vector<std::uint8_t> st(kStImageSize, 0);
        // i * 7 alone would repeat after 256 bytes; the added i >> 9 makes the pattern change from
        // one 512-byte stretch to the next.
        for (std::size_t i = 0; i < c.len; ++i) st[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
        const std::vector<std::uint8_t> plain(st.begin(), st.begin() + c.len);
        // Taken before the word is rewritten, yet it must still match afterwards. For kind A this
        // means that the word's own bytes may not influence the value.
        const std::uint16_t v = StCheckValue(st.data(), c.kind);
        // The cax tool's own computation agrees.
        EXPECT_EQ(v, cax::StCheckWord(plain, c.caxKind));

        // A wrong word fails and is replaced by the value; then it passes.
        EXPECT_FALSE(StImageCheck(st.data(), st.size(), c.kind));
        // The word is stored low byte first. The failed check has changed the caller's buffer, so
        // calling it twice gives two different answers.
        EXPECT_EQ(st[c.word] | (st[c.word + 1] << 8), v);
        EXPECT_TRUE(StImageCheck(st.data(), st.size(), c.kind));

        // Kind A: the last 0x1000 bytes are outside the check.
        if (c.kind == StKind::A) {
            st[0xE000] ^= 0x5A;
            st[0xEFFF] ^= 0x33;
            EXPECT_TRUE(StImageCheck(st.data(), st.size(), c.kind));
        }
        st[c.lastCovered] ^= 0x01;
        EXPECT_FALSE(StImageCheck(st.data(), st.size(), c.kind));
    }
    // No kind: fails and changes nothing.
    std::vector<std::uint8_t> st(100, 0x11);
    EXPECT_FALSE(StImageCheck(st.data(), st.size(), StKind::None));
    EXPECT_EQ(st, std::vector<std::uint8_t>(100, 0x11));
}

}  // namespace
}  // namespace velmor

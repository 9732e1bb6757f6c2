#include "shell/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editions/Edition.h"
#include "shell/Captions.h"
#include "shell/Help.h"

namespace velmor {
namespace {

using Args = std::vector<std::string>;

// Expected options; fields left at their defaults must stay clear.
struct Want {
    // When this is set, the loop also compares the requested record; when it is clear, the
    // record's contents are not looked at.
    bool reg = false;
    std::uint8_t regMask0 = 0;  // first mask byte of the requested record
    bool overwrite = false;
    // The pair "hasla komunikacji" sets commCodes alone. The endings 128, 256 and ORV on the first
    // word each set one further flag beside it: b4, b5 and edition.
    bool commCodes = false, b4 = false, b5 = false, edition = false;
    // stOnly and fsk are independent: FSK=0xONLY sets stOnly alone, FSK=0x0128 sets fsk alone, and
    // FSK=0x0128only sets both.
    bool stOnly = false, fskSkip = false, fsk = false;
    // The four hex digits of the FSK option split into two bytes, plus first: 0x0128 gives plus
    // 0x01 and minus 0x28. They are compared only where fsk is set.
    std::uint8_t plus = 0, minus = 0;
};

// One row of the table: the input, the two answers from outside, and the whole expected result.
// The port is filled only on the Unattended path and the file name only on OpenFile and
// Unattended; the other paths must leave them empty.
struct Case {
    const char* name;
    Args args;
    bool permit;        // the permission server's answer
    bool service;       // service mode
    RunPath path;
    // This can be lower than the number of arguments given. A permitted REG is taken out, and a
    // third or fifth argument that is not empty is taken off as the optional one, even when it
    // means nothing to the parser.
    int count;          // arguments left
    std::string port;   // Unattended only
    std::string file;
    Want want;
    // A REG argument with a wrong length or lower-case digits must not reach the permission
    // server, so such rows expect 0. A refused request still counts as 1.
    int permitCalls;
};

// The count must not be negative: the cast to size_t would turn it into a huge length.
std::string Repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

TEST(CommandLine, FormsTable) {
    const std::vector<Case> cases = {
        {"no arguments", {}, false, false, RunPath::Interactive, 0, "", "", {}, 0},
        {"one file", {"fw.cax"}, false, false, RunPath::OpenFile, 1, "", "fw.cax", {}, 0},
        {"file and port", {"fw.cax", "3"}, false, false, RunPath::Unattended, 2, "COM3", "fw.cax", {}, 0},
        {"nine arguments: the ninth is ignored", {"a", "b", "c", "d", "e", "f", "g", "h", "i"}, true, false,
         RunPath::Interactive, 8, "", "", {}, 0},
        {"a REG in the ninth place is never examined", {"fw", "3", "x", "x", "x", "x", "x", "x", "REG=W="},
         true, false, RunPath::Interactive, 8, "", "", {}, 0},
        {"eight arguments with a REG: seven left", {"fw", "3", "REG=W=", "x", "x", "x", "x", "x"}, true, false,
         RunPath::Interactive, 7, "", "", {.reg = true, .regMask0 = 0x01}, 1},
        {"REG=W= first, permitted", {"REG=W=", "fw.cax", "3"}, true, false, RunPath::Unattended, 2, "COM3",
         "fw.cax", {.reg = true, .regMask0 = 0x01}, 1},
        {"REG=B= in the middle, permitted", {"fw.cax", "REG=B=", "7"}, true, false, RunPath::Unattended, 2,
         "COM7", "fw.cax", {.reg = true, .regMask0 = 0xFE}, 1},
        {"REG=G= last, permitted", {"fw.cax", "4", "REG=G="}, true, false, RunPath::Unattended, 2, "COM4",
         "fw.cax", {.reg = true, .regMask0 = 0x00}, 1},
        {"long REG refused: consumed as the optional argument", {"fw.cax", "3", "REG=0100000000000000="},
         false, false, RunPath::Unattended, 2, "COM3", "fw.cax", {}, 1},
        {"two adjacent REG arguments: the second is not examined", {"fw.cax", "REG=W=", "REG=Y=", "3"}, true,
         false, RunPath::Interactive, 2, "", "", {.reg = true, .regMask0 = 0x01}, 1},
        {"lower-case REG digits are an ordinary argument", {"fw.cax", "3", "REG=01000000000000ab="}, true,
         false, RunPath::Unattended, 2, "COM3", "fw.cax", {}, 0},
        {"REG of the wrong length is an ordinary argument", {"fw.cax", "REG=010000000000000=", "3"}, true,
         false, RunPath::Interactive, 2, "", "", {}, 0},
        {"FSK=0x0128", {"fw.cax", "3", "FSK=0x0128"}, false, false, RunPath::Unattended, 2, "COM3", "fw.cax",
         {.fsk = true, .plus = 0x01, .minus = 0x28}, 0},
        {"FSK=0x0128only", {"fw.cax", "3", "FSK=0x0128only"}, false, false, RunPath::Unattended, 2, "COM3",
         "fw.cax", {.stOnly = true, .fsk = true, .plus = 0x01, .minus = 0x28}, 0},
        {"FSK=0xONLY", {"fw.cax", "3", "FSK=0xONLY"}, false, false, RunPath::Unattended, 2, "COM3", "fw.cax",
         {.stOnly = true}, 0},
        {"FSK=0xSKIP", {"fw.cax", "3", "FSK=0xSKIP"}, false, false, RunPath::Unattended, 2, "COM3", "fw.cax",
         {.fskSkip = true}, 0},
        {"FSK=0x3f3F either case", {"fw.cax", "3", "FSK=0x3f3F"}, false, false, RunPath::Unattended, 2, "COM3",
         "fw.cax", {.fsk = true, .plus = 0x3F, .minus = 0x3F}, 0},
        {"FSK=0x4000 ends at once", {"fw.cax", "3", "FSK=0x4000"}, false, false, RunPath::EndAtOnce, 2, "", "",
         {.fsk = true, .plus = 0x40}, 0},
        {"FSK=0x0040 ends at once", {"fw.cax", "3", "FSK=0x0040"}, false, false, RunPath::EndAtOnce, 2, "", "",
         {.fsk = true, .minus = 0x40}, 0},
        {"FSK=0x01G0 ends at once", {"fw.cax", "3", "FSK=0x01G0"}, false, false, RunPath::EndAtOnce, 2, "", "",
         {}, 0},
        {"FSK=0xonly ends at once (words are compared with case)", {"fw.cax", "3", "FSK=0xonly"}, false, false,
         RunPath::EndAtOnce, 2, "", "", {}, 0},
        {"FSK=0x12 is ignored", {"fw.cax", "3", "FSK=0x12"}, false, false, RunPath::Unattended, 2, "COM3",
         "fw.cax", {}, 0},
        {"fsk=0x0128 is ignored", {"fw.cax", "3", "fsk=0x0128"}, false, false, RunPath::Unattended, 2, "COM3",
         "fw.cax", {}, 0},
        {"empty optional argument: interactive", {"fw.cax", "3", ""}, false, false, RunPath::Interactive, 3, "",
         "", {}, 0},
        {"port 0", {"fw.cax", "0"}, false, false, RunPath::Interactive, 2, "", "", {}, 0},
        {"port 256", {"fw.cax", "256"}, false, false, RunPath::Interactive, 2, "", "", {}, 0},
        {"port COM3", {"fw.cax", "COM3"}, false, false, RunPath::Interactive, 2, "", "", {}, 0},
        {"port with a sign", {"fw.cax", "+3"}, false, false, RunPath::Interactive, 2, "", "", {}, 0},
        {"port with a blank", {"fw.cax", "3 "}, false, false, RunPath::Interactive, 2, "", "", {}, 0},
        {"port 255", {"fw.cax", "255"}, false, false, RunPath::Unattended, 2, "COM255", "fw.cax", {}, 0},
        {"port 007", {"fw.cax", "007"}, false, false, RunPath::Unattended, 2, "COM7", "fw.cax", {}, 0},
        {"huge port number", {"fw.cax", "99999999999999999999"}, false, false, RunPath::Interactive, 2, "", "",
         {}, 0},
        {"nine digits", {"fw.cax", "000000003"}, false, false, RunPath::Unattended, 2, "COM3", "fw.cax", {}, 0},
        {"nine digits above 255", {"fw.cax", "000000256"}, false, false, RunPath::Interactive, 2, "", "", {}, 0},
        {"a whole argument of digits", {"fw.cax", Repeat('0', 254) + "7"}, false, false, RunPath::Unattended, 2,
         "COM7", "fw.cax", {}, 0},
        {"digits cut at 255 leave 0", {"fw.cax", Repeat('0', 255) + "7"}, false, false, RunPath::Interactive, 2,
         "", "", {}, 0},
        {"file name bytes kept as given", {"fw\xE9\xFF.cax", "3"}, false, false, RunPath::Unattended, 2, "COM3",
         "fw\xE9\xFF.cax", {}, 0},
        {"hasla", {"fw.cax", "3", "hasla", "komunikacji"}, false, false, RunPath::Unattended, 4, "COM3", "fw.cax",
         {.commCodes = true}, 0},
        {"hasla128", {"fw.cax", "3", "hasla128", "komunikacji"}, false, false, RunPath::Unattended, 4, "COM3",
         "fw.cax", {.commCodes = true, .b4 = true}, 0},
        {"hasla256", {"fw.cax", "3", "hasla256", "komunikacji"}, false, false, RunPath::Unattended, 4, "COM3",
         "fw.cax", {.commCodes = true, .b5 = true}, 0},
        {"haslaORV", {"fw.cax", "3", "haslaORV", "komunikacji"}, false, false, RunPath::Unattended, 4, "COM3",
         "fw.cax", {.commCodes = true, .edition = true}, 0},
        {"Hasla sets nothing, the session still runs", {"fw.cax", "3", "Hasla", "komunikacji"}, false, false,
         RunPath::Unattended, 4, "COM3", "fw.cax", {}, 0},
        {"Komunikacji sets nothing", {"fw.cax", "3", "hasla", "Komunikacji"}, false, false, RunPath::Unattended,
         4, "COM3", "fw.cax", {}, 0},
        {"hasla pair with FSK", {"fw.cax", "12", "hasla256", "komunikacji", "FSK=0x0102"}, false, false,
         RunPath::Unattended, 4, "COM12", "fw.cax", {.commCodes = true, .b5 = true, .fsk = true, .plus = 1, .minus = 2},
         0},
        {"hasla pair with an empty fifth", {"fw.cax", "3", "hasla", "komunikacji", ""}, false, false,
         RunPath::Interactive, 5, "", "", {}, 0},
        {"four arguments with a bad port", {"fw.cax", "x", "hasla", "komunikacji"}, false, false,
         RunPath::Interactive, 4, "", "", {}, 0},
        {"six arguments", {"a", "3", "c", "d", "e", "f"}, false, false, RunPath::Interactive, 6, "", "", {}, 0},
        {"overwrite in service mode", {"overwrite"}, false, true, RunPath::Overwrite, 1, "", "",
         {.overwrite = true}, 0},
        {"overwrite outside service mode is a file name", {"overwrite"}, false, false, RunPath::OpenFile, 1, "",
         "overwrite", {}, 0},
        {"Overwrite is a file name even in service mode", {"Overwrite"}, false, true, RunPath::OpenFile, 1, "",
         "Overwrite", {}, 0},
        {"overwrite with a permitted REG", {"REG=Y=", "overwrite"}, true, true, RunPath::Overwrite, 1, "", "",
         {.reg = true, .regMask0 = 0x00, .overwrite = true}, 1},
        {"overwrite with a second argument is no option", {"overwrite", "x"}, false, true,
         RunPath::Interactive, 2, "", "", {}, 0},
        {"long file name cut to 255", {Repeat('f', 300)}, false, false, RunPath::OpenFile, 1, "",
         Repeat('f', 255), {}, 0},
        // The description: no firmware file is named so.
        {"--help alone", {"--help"}, false, false, RunPath::Help, 1, "", "", {}, 0},
        {"-h alone", {"-h"}, false, false, RunPath::Help, 1, "", "", {}, 0},
        {"/? alone", {"/?"}, false, false, RunPath::Help, 1, "", "", {}, 0},
        {"-H is a file name", {"-H"}, false, false, RunPath::OpenFile, 1, "", "-H", {}, 0},
        {"--help with a port is a file and a port", {"--help", "3"}, false, false, RunPath::Unattended, 2, "COM3",
         "--help", {}, 0},
        {"--help after a permitted REG is a file name", {"REG=W=", "--help"}, true, false, RunPath::OpenFile, 1, "",
         "--help", {.reg = true, .regMask0 = 0x01}, 1},
    };

    for (const auto& c : cases) {
        int permitCalls = 0;
        int serviceCalls = 0;
        const auto cl = ParseCommandLine(
            c.args, [&] { ++permitCalls; return c.permit; }, [&] { ++serviceCalls; return c.service; });
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cl.path, c.path);
        EXPECT_EQ(cl.count, c.count);
        EXPECT_EQ(cl.port, c.port);
        EXPECT_EQ(cl.file, c.file);
        EXPECT_EQ(permitCalls, c.permitCalls);
        const Options& o = cl.options;
        EXPECT_EQ(o.regOptionGiven, c.want.reg);
        if (c.want.reg) {
            const RegRecord& r = o.requestedReg;
            EXPECT_EQ(r[0], 'R');
            EXPECT_EQ(r[1], 'E');
            EXPECT_EQ(r[2], 'G');
            EXPECT_EQ(r[3], c.want.regMask0);
            EXPECT_EQ(r[11], 0xAA);
        }
        EXPECT_EQ(o.overwrite, c.want.overwrite);
        EXPECT_EQ(o.commCodes, c.want.commCodes);
        EXPECT_EQ(o.convertToB4, c.want.b4);
        EXPECT_EQ(o.convertToB5, c.want.b5);
        EXPECT_EQ(o.convertEdition, c.want.edition);
        EXPECT_EQ(o.stOnly, c.want.stOnly);
        EXPECT_EQ(o.fskSkip, c.want.fskSkip);
        if (c.path != RunPath::EndAtOnce) {
            EXPECT_EQ(o.fskOption, c.want.fsk);
        }
        if (c.want.fsk) {
            EXPECT_EQ(o.fskPlus, c.want.plus);
            EXPECT_EQ(o.fskMinus, c.want.minus);
        }
        // Service mode is asked about a single "overwrite" only.
        EXPECT_EQ(serviceCalls > 0, c.args.size() >= 1 && cl.count == 1 && cl.args[1] == "overwrite");
    }
}

// Compares all 12 bytes of the record, which the table above does not. The long form gives the
// mask as 16 hex digits, two for each byte in written order, so 0123456789ABCDEF becomes 0x01,
// 0x23 and so on up to 0xEF.
TEST(CommandLine, RegRecordsOfThePresetsAndLongForms) {
    struct RegCase {
        std::string arg;
        RegRecord record;
    };
    // Counted from the low bit of the first mask byte, the presets cover separate ranges: W is bit
    // 0, B is bits 1 to 17, G is bits 18 to 34 and Y is bits 35 to 54. A changed preset must not
    // run into its neighbour's range.
    const std::vector<RegCase> cases = {
        {"REG=W=", {'R', 'E', 'G', 0x01, 0, 0, 0, 0, 0, 0, 0, 0xAA}},
        {"REG=B=", {'R', 'E', 'G', 0xFE, 0xFF, 0x03, 0, 0, 0, 0, 0, 0xAA}},
        {"REG=G=", {'R', 'E', 'G', 0, 0, 0xFC, 0xFF, 0x07, 0, 0, 0, 0xAA}},
        {"REG=Y=", {'R', 'E', 'G', 0, 0, 0, 0, 0xF8, 0xFF, 0x7F, 0, 0xAA}},
        {"REG=0123456789ABCDEF=", {'R', 'E', 'G', 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xAA}},
    };
    for (const auto& c : cases) {
        // The REG stands first and is permitted, so it is taken out and "fw.cax 9" remains, which
        // is an unattended run on COM9. A REG that stayed in the list would push the file name
        // into the port's place.
        const auto cl = ParseCommandLine({c.arg, "fw.cax", "9"}, [] { return true; }, [] { return false; });
        EXPECT_TRUE(cl.options.regOptionGiven) << c.arg;
        EXPECT_EQ(cl.options.requestedReg, c.record) << c.arg;
        EXPECT_EQ(cl.path, RunPath::Unattended) << c.arg;
        EXPECT_EQ(cl.port, "COM9");
    }
}

// Both REG arguments are examined here because they are not side by side, so the server is asked
// twice and the two answers differ.
TEST(CommandLine, ARefusedRegClearsTheOptionAndStaysInTheTable) {
    // Permitted first, refused second: the flag follows the last answer.
    bool answer = true;
    const auto cl = ParseCommandLine({"REG=W=", "fw.cax", "3", "REG=Y="}, [&] {
        // The old answer is copied before it is cleared, so the first call returns true and later
        // calls return false.
        const bool a = answer;
        answer = false;
        return a;
    }, [] { return false; });
    // The permission given for REG=W= does not survive the refusal of REG=Y=.
    EXPECT_FALSE(cl.options.regOptionGiven);
    // Places are counted from 1. Once REG=W= is taken out, fw.cax is at 1, the port at 2 and the
    // refused REG at 3. The entry can still be read there although count is down to 2, so count
    // and not the table says what is in use.
    EXPECT_EQ(cl.args[3], "REG=00000000F8FF7F00=");  // replaced by its long form
    EXPECT_EQ(cl.count, 2);                           // consumed as the optional argument
    EXPECT_EQ(cl.path, RunPath::Unattended);
}

TEST(Captions, PerEdition) {
    // A build with emulator Starter images says so in both texts.
    for (bool emulator : {false, true}) {
        SCOPED_TRACE(emulator ? "emulator images" : "real images");
        // These are copies, so setting the flag below does not change the editions that other
        // tests in the same program use.
        Edition fr = EditionFr(), nl = EditionNl();
        // The flag is set by hand, so both wordings are tested whichever images the build carries.
        fr.starterImages.emulator = nl.starterImages.emulator = emulator;
        const std::string caption = emulator ? " - EMULATOR STARTER IMAGES" : "";
        // The about text separates its lines with a carriage return alone, so the added warning
        // has to begin with one.
        const std::string about =
            emulator ? "\rEMULATOR STARTER IMAGES: for the panel emulator only, never for a real panel" : "";
        EXPECT_EQ(MainCaption(fr), "VELMOR  (1.21 2022-06-02 FR)" + caption);
        EXPECT_EQ(MainCaption(nl), "VELMOR  (1.21 2022-06-02 NL)" + caption);
        EXPECT_EQ(AboutText(fr), "VELMOR 1.21 2022-06-02 FR\rFirmware updating software for CORVANT" + about);
        EXPECT_EQ(AboutText(nl), "VELMOR 1.21 2022-06-02 NL\rFirmware updating software for CORVANT" + about);
    }
}

TEST(Help, NamesEveryFormAndEveryExitCodeInTheEditionsName) {
    for (const Edition* e : {&EditionFr(), &EditionNl()}) {
        SCOPED_TRACE(e->code);
        const std::string text = HelpText(*e);
        const std::string name = e == &EditionFr() ? "velmor-fr" : "velmor-nl";
        const std::string other = e == &EditionFr() ? "velmor-nl" : "velmor-fr";
        EXPECT_EQ(ToolName(*e), name);
        EXPECT_EQ(text.rfind(name + " 1.21 2022-06-02 " + e->code + ":", 0), 0u) << text;
        EXPECT_EQ(text.find(other), std::string::npos) << "one edition's text names the other";
        for (const char* form : {"FILE.cax N", "komunikacji", "FSK=0xONLY", "FSK=0xSKIP", "--help | -h | /?"})
            EXPECT_NE(text.find(form), std::string::npos) << form;
        // Each code of the table on a line of its own, in order.
        std::size_t at = 0;
        for (const char* code : {"\n  0  ", "\n  1  ", "\n  2  ", "\n  3  ", "\n  4  ", "\n  5  ", "\n  6  "}) {
            const std::size_t next = text.find(code, at);
            ASSERT_NE(next, std::string::npos) << "exit code" << code;
            at = next;
        }
        EXPECT_NE(text.find("bits 8-15 carry the REG letter"), std::string::npos);
        EXPECT_EQ(text.back(), '\n');
        for (std::size_t b = 0, e2 = 0; (e2 = text.find('\n', b)) != std::string::npos; b = e2 + 1)
            EXPECT_LT(e2 - b, 80u) << "a line an 80-column console shows whole: " << text.substr(b, e2 - b);
    }
}

}  // namespace
}  // namespace velmor

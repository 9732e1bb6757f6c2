/*
 * Checks the status grid through its public calls: text lines that scroll, status words and
 * percentages written at the right edge, cell attributes, the title text and the colours. Apart
 * from the before-Init and colour tests, each test starts from MakeGrid and then reads the state
 * back after its calls. Lines and columns count from 1. Several tests run a sequence on one grid,
 * so the order of their steps is part of what they check.
 */
#include "components/StatusGrid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmor {
namespace {

constexpr const char* kCaption = "VELMOR  (1.21 2022-06-02 FR)";
constexpr Rgb kLightFace{239, 239, 239};
constexpr Rgb kBlack{0, 0, 0};

// A grid of `cols` x `rows` cells of 10 x 18 pixels (with a few spare
// pixels, as a real component has).
StatusGrid MakeGrid(int cols, int rows, Rgb face = kLightFace) {
    StatusGrid g;
    g.SetCaption(kCaption);
    g.Init(face, kBlack);
    // Partial cells are dropped: 20 columns and 3 rows make 207 x 65 pixels, and 207 / 10 and 65 /
    // 18 give 20 and 3 again.
    g.Clear(10, 18, cols * 10 + 7, rows * 18 + 11);
    return g;
}

std::string Pad(std::string s, int cols) {
    s.resize(static_cast<std::size_t>(cols), ' ');
    return s;
}

std::vector<int> Attrs(const StatusGrid& g, int line) {
    std::vector<int> v;
    for (int c = 1; c <= g.columns(); ++c) v.push_back(g.Attr(line, c));
    return v;
}

TEST(StatusGrid, BeforeInitNothingShowsAndNothingIsLeftToScroll) {
    StatusGrid g;
    EXPECT_EQ(g.rows(), 0);
    EXPECT_EQ(g.columns(), 0);
    EXPECT_EQ(g.Add("File checking"), StatusGrid::Redraw::All);
    EXPECT_EQ(g.lineCount(), 0);
    EXPECT_EQ(g.Line(1), "");
    EXPECT_EQ(g.Status("   ok", 0, 0), StatusGrid::Redraw::None);
    EXPECT_EQ(g.Progress(1, 2, 1), StatusGrid::Redraw::None);

    g.Init(kLightFace, kBlack);
    g.Clear(10, 18, 100, 54);
    EXPECT_EQ(g.lineCount(), 0);
    g.Add("first");
    EXPECT_EQ(g.lineCount(), 1);
    EXPECT_EQ(g.Line(1), Pad("first", 10));
    EXPECT_EQ(g.Line(2), "");
}

TEST(StatusGrid, GeometryFromCellsIsCapped) {
    StatusGrid g = MakeGrid(79, 14);
    EXPECT_EQ(g.columns(), 79);
    EXPECT_EQ(g.rows(), 14);
    g.Clear(1, 1, 4000, 4000);
    EXPECT_EQ(g.columns(), 255);
    EXPECT_EQ(g.rows(), 256);
    g.Clear(0, 0, 790, 268);  // a font that measured nothing
    EXPECT_EQ(g.columns(), 0);
    EXPECT_EQ(g.rows(), 0);
}

TEST(StatusGrid, RowsFillThenScrollWithTheirAttributes) {
    StatusGrid g = MakeGrid(12, 3);
    const std::vector<std::string> adds = {"one", "two", "three", "four", "five"};
    // After each AMadd: line count and the three lines.
    const std::vector<std::vector<std::string>> expected = {
        {"one", "", ""},
        {"one", "two", ""},
        {"one", "two", "three"},
        {"two", "three", "four"},
        {"three", "four", "five"},
    };
    for (std::size_t i = 0; i < adds.size(); ++i) {
        g.Add(adds[i]);
        if (i == 1) g.Status("ERROR", 0, 9);  // "two" gets a red status
        EXPECT_EQ(g.lineCount(), std::min<int>(static_cast<int>(i) + 1, 3)) << adds[i];
        for (int n = 1; n <= 3; ++n) {
            // An empty entry is a line that does not exist yet and reads back as "", while an
            // added line is padded to 12 columns. Only the start is compared, since "two" carries
            // a status at its right edge.
            const std::string& want = expected[i][static_cast<std::size_t>(n - 1)];
            if (want.empty()) {
                EXPECT_EQ(g.Line(n), "") << adds[i] << " line " << n;
            } else {
                EXPECT_EQ(g.Line(n).substr(0, want.size()), want) << adds[i] << " line " << n;
                EXPECT_EQ(g.Line(n).size(), 12u);
            }
        }
    }
    // "two" with its status scrolled up to line 1 and then out; after the
    // fourth add it sat on line 1 with its attributes.
    StatusGrid h = MakeGrid(12, 3);
    h.Add("one");
    h.Add("two");
    h.Status("ERROR", 0, 9);
    h.Add("three");
    h.Add("four");
    EXPECT_EQ(h.Line(1), "two    ERROR");
    EXPECT_EQ(h.Line(1).size(), 12u);
    // ERROR and its two blanks take 7 of the 12 columns, so attribute 9 starts at column 6. It
    // must move up with the text, and the line added at the bottom must start at 0.
    EXPECT_EQ(Attrs(h, 1), (std::vector<int>{0, 0, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9}));
    EXPECT_EQ(Attrs(h, 3), std::vector<int>(12, 0));
}

TEST(StatusGrid, LineWriterPadsCutsAndAppends) {
    StatusGrid g = MakeGrid(10, 4);
    // The shown line is cut at 10 columns, but the text behind it is kept up to 255 characters,
    // and that text is what Ins appends to.
    g.Add("Programming flash");
    EXPECT_EQ(g.Line(1), "Programmin");
    EXPECT_EQ(g.currentLineText(), "Programming flash");

    g.Add("abc");
    g.Ins("def");
    EXPECT_EQ(g.lineCount(), 2);
    EXPECT_EQ(g.Line(2), Pad("abcdef", 10));
    EXPECT_EQ(g.currentLineText(), "abcdef");

    g.Status("ok", 0, 9);
    g.Rep("xyz");  // replaces the line and its attributes
    EXPECT_EQ(g.lineCount(), 2);
    EXPECT_EQ(g.Line(2), Pad("xyz", 10));
    EXPECT_EQ(Attrs(g, 2), std::vector<int>(10, 0));

    g.Add(std::string(300, 'x'));
    EXPECT_EQ(g.currentLineText().size(), 255u);
    g.Ins("more");
    EXPECT_EQ(g.currentLineText().size(), 255u);
}

struct StatusCase {
    const char* name;
    int cols;
    std::string title;
    std::string text;
    int minWidth;
    std::uint8_t attr;
    std::string line;           // the whole line afterwards
    int attributedColumns;      // the last columns that carry attr
};

// The status ends at the last column and overwrites what is there. It is padded to the minimum
// width first, then gets blanks until it starts with two, as far as the columns allow: "ERROR"
// becomes 7 characters, so 12 columns keep only "Conne" of the title, while 6 columns leave room
// for one blank before "ABCDE".
TEST(StatusGrid, StatusWordPlacementTable) {
    const std::vector<StatusCase> cases = {
        {"ok after File checking", 30, "File checking", "   ok", 0, 0,
         Pad("File checking", 25) + "   ok", 5},
        {"ERROR red bold with its two blanks", 30, "File checking", "ERROR", 0, 9,
         Pad("File checking", 23) + "  ERROR", 7},
        {"two blanks already there", 30, "Erasing", "  12", 0, 0, Pad("Erasing", 26) + "  12", 4},
        {"one blank gets a second", 30, "Erasing", " 7", 0, 0, Pad("Erasing", 27) + "  7", 3},
        {"minimum width pads first", 30, "Reading", "5", 6, 0, Pad("Reading", 24) + "     5", 6},
        {"empty text blanks the last four", 30, "Reading", "", 4, 0, Pad("Reading", 30), 4},
        {"overwrites a long title", 12, "Connecting panel", "ERROR", 0, 9, "Conne  ERROR", 7},
        {"cut at the columns, no room for blanks", 6, "x", "NO RS connection", 0, 9, "NO RS ", 6},
        {"room for one blank only", 6, "x", "ABCDE", 0, 10, " ABCDE", 6},
    };
    for (const auto& c : cases) {
        StatusGrid g = MakeGrid(c.cols, 3);
        g.Add(c.title);
        EXPECT_EQ(g.Status(c.text, c.minWidth, c.attr), StatusGrid::Redraw::Line) << c.name;
        EXPECT_EQ(g.Line(1), c.line) << c.name;
        std::vector<int> want(static_cast<std::size_t>(c.cols), 0);
        // Added blanks carry the attribute as well. With 12 columns and 7 attributed, indexes 5 to
        // 11 are set, which are columns 6 to 12.
        for (int k = c.cols - c.attributedColumns; k < c.cols; ++k) want[static_cast<std::size_t>(k)] = c.attr;
        EXPECT_EQ(Attrs(g, 1), want) << c.name;
        EXPECT_EQ(g.drawAttr(), c.attr) << c.name;
    }
}

TEST(StatusGrid, ProgressRules) {
    StatusGrid g = MakeGrid(20, 3);
    g.Add("File checking");
    EXPECT_EQ(g.lastPercentage(), StatusGrid::kNoPercentage);

    // The first call after a new line always draws, even at 0 %.
    EXPECT_EQ(g.Progress(0, 3000, 1), StatusGrid::Redraw::Progress);
    // A percentage is right-aligned without the two blanks a status word gets, so "0%" takes just
    // the last 2 of 20 columns.
    EXPECT_EQ(g.Line(1), Pad("File checking", 18) + "0%");

    EXPECT_EQ(g.Progress(1000, 3000, 1), StatusGrid::Redraw::Progress);
    EXPECT_EQ(g.Line(1), Pad("File checking", 17) + "33%");
    EXPECT_EQ(g.lastPercentage(), 33);

    EXPECT_EQ(g.Progress(1000, 3000, 1), StatusGrid::Redraw::None);  // same percentage
    EXPECT_EQ(g.Progress(1100, 3000, 5), StatusGrid::Redraw::None);  // 36 - 33 is below the step
    EXPECT_EQ(g.lastPercentage(), 33);
}

TEST(StatusGrid, ProgressTable) {
    struct Step {
        int done, total, step;
        bool draws;
        const char* tail;  // end of the line afterwards
    };
    // The rows run in order on one grid, each measured against the last percentage drawn, not the
    // last one passed. 46 is skipped, so 65 is still compared with 45 and just reaches the step of
    // 20; against 46 it would fall one short. In the last row -5 clamps to 0, which is below 100
    // and ignored.
    const std::vector<Step> steps = {
        {450, 1000, 1, true, "45%"},
        {400, 1000, 1, false, "45%"},    // falling percentage ignored
        {460, 1000, 20, false, "45%"},   // below the step
        {650, 1000, 20, true, "65%"},    // exactly the step
        {150, 0, 1, true, "100%"},       // total 0: the value itself, clamped
        {-5, 0, 1, false, "100%"},
    };
    StatusGrid g = MakeGrid(20, 3);
    g.Add("Verify");
    for (const auto& s : steps) {
        const auto r = g.Progress(s.done, s.total, s.step);
        EXPECT_EQ(r == StatusGrid::Redraw::Progress, s.draws) << s.done << "/" << s.total;
        const std::string tail = s.tail;
        EXPECT_EQ(g.Line(1).substr(20 - tail.size()), tail) << s.done << "/" << s.total;
        EXPECT_EQ(g.Line(1).size(), 20u);
    }
    // A new line starts over: a low percentage draws again.
    g.Add("Next");
    EXPECT_EQ(g.Progress(1, 100, 1), StatusGrid::Redraw::Progress);
    EXPECT_EQ(g.Line(2).substr(18), "1%");
    // Negative values clamp to 0; large products do not overflow.
    g.Add("Big");
    EXPECT_EQ(g.Progress(-7, 100, 1), StatusGrid::Redraw::Progress);
    EXPECT_EQ(g.lastPercentage(), 0);
    // 2000000000 * 100 does not fit in 32 bits, so the product needs a wider type; the quotient
    // 95.2 is cut to 95.
    EXPECT_EQ(g.Progress(2000000000, 2100000000, 1), StatusGrid::Redraw::Progress);
    EXPECT_EQ(g.lastPercentage(), 95);
    // The status call removes a percentage with an empty text of width 4.
    g.Status("", 4, 0);
    EXPECT_EQ(g.Line(3), Pad("Big", 20));
}

TEST(StatusGrid, ProgressKeepsAttributesAndDrawsInTheLastDrawnAttribute) {
    StatusGrid g = MakeGrid(20, 3);
    g.Add("Connecting");
    g.Status("WAIT", 0, 10);
    EXPECT_EQ(g.drawAttr(), 10);
    // WAIT and its two blanks cover columns 15 to 20; "50%" replaces the last three characters and
    // leaves their attribute 10.
    g.Progress(50, 100, 1);
    EXPECT_EQ(g.drawAttr(), 10);  // progress does not change the drawing state
    EXPECT_EQ(g.Attr(1, 20), 10);
    EXPECT_EQ(g.Attr(1, 1), 0);
    g.Add("Next");
    EXPECT_EQ(g.drawAttr(), 0);
}

TEST(StatusGrid, ApplicationTitleTexts) {
    StatusGrid g = MakeGrid(20, 3);
    const std::string cap = kCaption;
    // Text with a colon puts the part before it in the title; without one, the whole padded line
    // goes there. "33%" takes 3 of the 20 columns, so 17 remain. A status word brings back the
    // plain caption.
    g.Add("Connecting: COM3");
    EXPECT_EQ(g.title(), cap + " - Connecting");
    g.Add("File checking");
    EXPECT_EQ(g.title(), cap + " - " + Pad("File checking", 20));
    g.Progress(1000, 3000, 1);
    EXPECT_EQ(g.title(), cap + " - 33% - " + Pad("File checking", 17));
    g.Status("   ok", 0, 0);
    EXPECT_EQ(g.title(), cap);
    g.Add("Panel type: 4");
    g.Progress(5, 10, 1);
    EXPECT_EQ(g.title(), cap + " - 50% - Panel type");
}

TEST(StatusGrid, ColoursFollowTheWindowFace) {
    struct ColourCase {
        Rgb face, text;
        std::uint8_t value;
        Rgb shade;
    };
    // A face whose channels sum to more than 672 gets the darker value 208. The shades are 7/8
    // face and 1/8 text per channel, rounded down: (7 * 236 + 16) / 8 = 208.5 gives 208.
    const std::vector<ColourCase> cases = {
        {{200, 220, 200}, {0, 0, 0}, 255, {175, 192, 175}},      // sum 620
        {{224, 224, 224}, {0, 0, 0}, 255, {196, 196, 196}},      // sum 672, not above
        {{255, 255, 255}, {0, 0, 0}, 208, {223, 223, 223}},      // white
        {{236, 233, 216}, {16, 32, 64}, 208, {208, 207, 197}},   // shade per channel
    };
    for (const auto& c : cases) {
        StatusGrid g;
        g.Init(c.face, c.text);
        EXPECT_EQ(g.colourValue(), c.value);
        EXPECT_EQ(g.shade(), c.shade);
        const std::uint8_t v = c.value;
        // The expected colours fit a value whose low three bits pick the channels: 9 and 10 are 8
        // plus 1 and 8 plus 2, red and green, 7 has all three, and 0 and 8 have none, which means
        // the text colour.
        EXPECT_EQ(g.CellColour(0), c.text);
        EXPECT_EQ(g.CellColour(8), c.text);
        EXPECT_EQ(g.CellColour(9), (Rgb{v, 0, 0}));
        EXPECT_EQ(g.CellColour(10), (Rgb{0, v, 0}));
        EXPECT_EQ(g.CellColour(7), (Rgb{v, v, v}));
        EXPECT_TRUE(StatusGrid::Bold(9));
        EXPECT_FALSE(StatusGrid::Bold(2));
    }
}

TEST(StatusGrid, ClearKeepsCurrentTextAndPercentage) {
    StatusGrid g = MakeGrid(20, 3);
    g.Add("abc");
    g.Progress(40, 100, 1);
    // These pixels give the same 20 x 3 cells again, so what changes comes from the clearing and
    // not from a new size.
    g.Clear(10, 18, 207, 65);
    EXPECT_EQ(g.lineCount(), 0);
    EXPECT_EQ(g.Line(1), "");
    EXPECT_EQ(g.currentLineText(), "abc");
    EXPECT_EQ(g.lastPercentage(), 40);
    g.Ins("d");  // appends to the remembered text
    EXPECT_EQ(g.currentLineText(), "abcd");
    EXPECT_EQ(g.Line(1), "");  // no current line on an empty list
}

}  // namespace
}  // namespace velmor

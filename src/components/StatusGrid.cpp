/*
 * Keeps a grid of status lines with a colour attribute per cell, and tells the caller through
 * Redraw how much to repaint. Clear sizes and empties the grid, WriteLine starts, replaces or
 * extends the line at lineCount_, and Status and Progress overwrite the right end of that same
 * line, doing nothing while lineCount_ is 0. Rows and attribute columns count from 1, but
 * characters within a row's text from 0.
 */
#include "components/StatusGrid.h"

#include <algorithm>

namespace velmor {

namespace {

constexpr std::size_t kMaxText = 255;

std::string Cut(std::string s, std::size_t n) {
    if (s.size() > n) s.resize(n);
    return s;
}

// The text up to, not including, its first ':' (all of it when it has none).
std::string BeforeColon(const std::string& s) {
    const auto p = s.find(':');
    return p == std::string::npos ? s : s.substr(0, p);
}

}  // namespace

void StatusGrid::Init(Rgb face, Rgb text) {
    face_ = face;
    text_ = text;
    // Seven parts face to one part text: face 240 with text 0 gives 210. The sum is formed as int,
    // so it can't overflow a byte.
    auto mix = [](std::uint8_t f, std::uint8_t t) {
        return static_cast<std::uint8_t>((7 * f + t) / 8);
    };
    shade_ = {mix(face.r, text.r), mix(face.g, text.g), mix(face.b, text.b)};
    // On a light window face pure colours are toned down a little.
    colourValue_ = face.r + face.g + face.b <= 672 ? 255 : 208;
    initialised_ = true;
}

void StatusGrid::Clear(int cellWidth, int cellHeight, int widthPx, int heightPx) {
    cellWidth_ = std::max(cellWidth, 0);
    cellHeight_ = std::max(cellHeight, 0);
    widthPx_ = std::max(widthPx, 0);
    heightPx_ = std::max(heightPx, 0);
    // A cell size of 0 gives no columns instead of a division by zero.
    columns_ = cellWidth_ > 0 ? std::min(widthPx_ / cellWidth_, kMaxColumns) : 0;
    rows_ = cellHeight_ > 0 ? std::min(heightPx_ / cellHeight_, kMaxRows) : 0;
    for (auto& row : lines_) {
        row.text.clear();
        row.attr.fill(0);
    }
    lineCount_ = 0;
}

const std::string& StatusGrid::Line(int n) const {
    // Static, so the returned reference stays valid for a line number out of range.
    static const std::string empty;
    if (n < 1 || n > rows_) return empty;
    return lines_[static_cast<std::size_t>(n)].text;
}

std::uint8_t StatusGrid::Attr(int n, int c) const {
    if (n < 1 || n > rows_ || c < 1 || c > columns_) return 0;
    return lines_[static_cast<std::size_t>(n)].attr[static_cast<std::size_t>(c)];
}

Rgb StatusGrid::CellColour(std::uint8_t attr) const {
    // The low three bits switch red, green and blue; with none set the cell takes the text colour.
    // Attribute 5 at colourValue_ 255 gives (255, 0, 255).
    if ((attr & 0x07) == 0) return text_;
    const std::uint8_t v = colourValue_;
    return {static_cast<std::uint8_t>(attr & 0x01 ? v : 0), static_cast<std::uint8_t>(attr & 0x02 ? v : 0),
            static_cast<std::uint8_t>(attr & 0x04 ? v : 0)};
}

void StatusGrid::NoteLineDrawn(int n) {
    const Row& row = lines_[static_cast<std::size_t>(n)];
    // Attributes count from 1, so index size() belongs to the last character. An empty row leaves
    // drawAttr_ as it was.
    if (!row.text.empty()) drawAttr_ = row.attr[row.text.size()];
}

StatusGrid::Redraw StatusGrid::WriteLine(const std::string& textIn, bool newLine, bool append) {
    if (newLine) {
        if (lineCount_ < rows_) {
            ++lineCount_;
        } else {
            // The grid is full: rows move up one and lineCount_ stays, so the last row is
            // overwritten below.
            for (int n = 2; n <= rows_; ++n) lines_[static_cast<std::size_t>(n - 1)] = lines_[static_cast<std::size_t>(n)];
        }
    }
    std::string text = Cut(textIn, kMaxText);
    // Joins to the remembered text, not to row.text, which may hold padding, a status word or a
    // percentage; those vanish when a line is extended.
    if (append) text = Cut(currentLineText_ + text, kMaxText);
    currentLineText_ = text;

    std::string padded = text;
    if (padded.size() < static_cast<std::size_t>(columns_)) padded.resize(static_cast<std::size_t>(columns_), ' ');
    if (lineCount_ >= 1) {
        Row& row = lines_[static_cast<std::size_t>(lineCount_)];
        row.text = padded.substr(0, static_cast<std::size_t>(columns_));
        row.attr.fill(0);
    }
    for (int n = 1; n <= rows_; ++n) NoteLineDrawn(n);
    // The next Progress must not be measured against the percentage of an earlier text.
    lastPercentage_ = kNoPercentage;
    title_ = caption_ + " - " + BeforeColon(padded);
    return Redraw::All;
}

StatusGrid::Redraw StatusGrid::Status(const std::string& textIn, int minWidth, std::uint8_t attr) {
    if (lineCount_ == 0) return Redraw::None;
    const auto cols = static_cast<std::size_t>(columns_);
    std::string text = Cut(textIn, cols);
    while (text.size() < cols && static_cast<long long>(text.size()) < minWidth) text.insert(0, 1, ' ');
    // A status word stands at least two blanks away from the line title.
    while (text.rfind("  ", 0) != 0 && text.size() < cols) text.insert(0, 1, ' ');

    Row& row = lines_[static_cast<std::size_t>(lineCount_)];
    // With 20 columns, "OK" and minWidth 4, the text is "  OK": 16 characters are kept and columns
    // 17 to 20 get attr.
    const std::size_t keep = cols - text.size();
    row.text = row.text.substr(0, keep) + text;
    for (std::size_t c = keep + 1; c <= cols; ++c) row.attr[c] = attr;
    NoteLineDrawn(lineCount_);
    title_ = caption_;
    return Redraw::Line;
}

StatusGrid::Redraw StatusGrid::Progress(int done, int total, int step) {
    if (lineCount_ == 0) return Redraw::None;
    // A total of 0 means done is already a percentage. Widening before the multiplication keeps
    // large counts from overflowing.
    long long pct = total == 0 ? done : static_cast<long long>(done) * 100 / total;
    pct = std::clamp<long long>(pct, 0, 100);
    // Skips repaints for small advances: after 40 with step 5, 44 is dropped and 45 drawn.
    if (pct - lastPercentage_ < step) return Redraw::None;
    lastPercentage_ = static_cast<int>(pct);

    const auto cols = static_cast<std::size_t>(columns_);
    const std::string text = Cut(std::to_string(pct) + "%", cols);
    Row& row = lines_[static_cast<std::size_t>(lineCount_)];
    const std::string head = row.text.substr(0, cols - text.size());
    row.text = head + text;
    // The cut at the colon drops the rest of the line: a head "Read: ..." at 75 gives the caption,
    // then " - 75% - Read". A colon in the caption would cut there already.
    title_ = BeforeColon(caption_ + " - " + text + " - " + head);
    return Redraw::Progress;
}

}  // namespace velmor

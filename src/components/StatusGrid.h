#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace velmor {

// An RGB colour of the status list.
struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The status list Info1 as a grid of character cells: the rules of its
// lines, status words, progress percentages, scrolling and the application
// title text. The Qt widget TAMStatus measures the cells, draws what each
// operation asks it to redraw and shows the title; everything else is here.
//
// Attribute byte of a cell: bit 0 red, bit 1 green, bit 2 blue, bit 3 bold.
class StatusGrid {
public:
    static constexpr int kMaxColumns = 255;
    static constexpr int kMaxRows = 256;
    static constexpr int kNoPercentage = -100;

    // What the drawing side has to redraw after an operation.
    enum class Redraw {
        None,      // nothing changed on screen
        All,       // every line, character by character
        Line,      // the current line, character by character
        Progress,  // the current line as one text in drawAttr(), then the shade band
    };

    // The main window caption that the application title starts with.
    void SetCaption(const std::string& caption) { caption_ = caption; }

    // AMinit, first half: the colours. The drawing side then measures the
    // cell of the list's font and calls Clear.
    void Init(Rgb face, Rgb text);
    // AMclear: empties the list and recomputes the grid from the cell size
    // and the component size in pixels. Keeps the current line text and the
    // last percentage.
    void Clear(int cellWidth, int cellHeight, int widthPx, int heightPx);

    Redraw Add(const std::string& text) { return WriteLine(text, true, false); }
    Redraw Rep(const std::string& text) { return WriteLine(text, false, false); }
    Redraw Ins(const std::string& text) { return WriteLine(text, false, true); }
    Redraw Status(const std::string& text, int minWidth, std::uint8_t attr);
    Redraw Progress(int done, int total, int step);

    int rows() const { return rows_; }
    int columns() const { return columns_; }
    int lineCount() const { return lineCount_; }
    int lastPercentage() const { return lastPercentage_; }
    int cellWidth() const { return cellWidth_; }
    int cellHeight() const { return cellHeight_; }
    int widthPx() const { return widthPx_; }
    int heightPx() const { return heightPx_; }
    bool initialised() const { return initialised_; }

    // Line n (1..rows): exactly `columns` characters, or empty.
    const std::string& Line(int n) const;
    // Attribute of line n, column c (both from 1); 0 outside the grid.
    std::uint8_t Attr(int n, int c) const;
    const std::string& currentLineText() const { return currentLineText_; }

    Rgb face() const { return face_; }
    Rgb text() const { return text_; }
    Rgb shade() const { return shade_; }
    // Intensity of the pure red, green and blue of the attributes: 255, or
    // 208 on a light window face.
    std::uint8_t colourValue() const { return colourValue_; }
    // Colour of a cell with this attribute.
    Rgb CellColour(std::uint8_t attr) const;
    static bool Bold(std::uint8_t attr) { return (attr & 0x08) != 0; }

    // The attribute of the last character drawn: the progress text is drawn
    // in the colour and weight the drawing was left in.
    std::uint8_t drawAttr() const { return drawAttr_; }

    // The application title (taskbar text) after the last operation that
    // set it; empty before the first.
    const std::string& title() const { return title_; }

private:
    struct Row {
        std::string text;
        std::array<std::uint8_t, kMaxColumns + 1> attr{};  // index 1..255
    };

    Redraw WriteLine(const std::string& text, bool newLine, bool append);
    void NoteLineDrawn(int n);

    std::string caption_;
    Rgb face_{}, text_{}, shade_{};
    std::uint8_t colourValue_ = 255;
    int cellWidth_ = 0, cellHeight_ = 0;
    int widthPx_ = 0, heightPx_ = 0;
    int columns_ = 0, rows_ = 0;
    int lineCount_ = 0;
    int lastPercentage_ = kNoPercentage;
    std::string currentLineText_;
    std::array<Row, kMaxRows + 1> lines_{};  // index 1..256
    std::uint8_t drawAttr_ = 0;
    std::string title_;
    bool initialised_ = false;
};

}  // namespace velmor

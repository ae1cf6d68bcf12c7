#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Columns of a text table: count, display widths, titles (a title holds no blank).
struct VktTableColumns {
    int columnCount = 0;
    std::vector<int> widths;
    std::vector<std::string> headers;
};

// Cell alignments.
enum VktTableAlign : int { AlignLeft = 0, AlignCenter = 1, AlignRight = 2 };

// Display width of a text: an ASCII byte is one column, a non-ASCII character
// (a whole UTF-8 sequence, or a lone byte that is not valid UTF-8) two columns,
// and a made-visible control "\xNN" one unit of four columns.
int textDisplayWidth(const std::string& text);
// Cuts text in place to fit width (ending it in dots) and returns the number of
// blanks that complete it to the width. The cut never falls inside a character
// or a made-visible control.
int fitCellText(std::string& text, int width);

// Plain text columns separated by one blank, no borders; a text wider than its
// column is cut and ends in "...". build() writes the title row; print()
// writes the whole text followed by one line break.
class VktTextTable {
  public:
    static constexpr int kInitialCapacity = 10240;

    void build(const VktTableColumns& columns);
    // One cell per column, each taken as text from outside the console (the
    // agent, the file system): its control characters, line breaks included,
    // are made visible (vktVisibleText), so a cell stays inside its own row.
    void addRow(int alignment, const std::vector<std::string>& cells);
    // One cell per column of the console's own text: a line break inside a
    // cell continues the rest of it in the same column of a second row.
    void addOwnRow(int alignment, const std::vector<std::string>& cells);
    // The blank-separated pieces of one of the console's own lines (help,
    // completion) fill the columns; a line break in a piece is kept.
    void addLine(int alignment, const std::string& line);
    void print(FILE* out = stdout) const;
    void destroy();

    // The text assembled so far.
    const std::string& text() const { return buffer; }

  private:
    void appendCell(const std::string& text, int fill, int index, int alignment);
    void appendFitted(const std::string& cell, int index, int alignment);

    char separator = ' ';
    std::string buffer;
    int columnCount = 0;
    std::vector<int> widths;
    std::vector<std::string> headers;
};

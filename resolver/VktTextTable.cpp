/*
 * Builds a plain-text table in one string buffer: build fixes the columns and writes the title
 * row, the add methods append rows cell by cell, and print writes the buffer out. Every cell goes
 * through appendFitted, which measures its display width, cuts it with dots when it is too wide
 * and pads it by alignment; appendCell closes a row after the last column.
 */
#include "resolver/VktTextTable.h"

#include "base/VktVisibleText.h"

namespace {

// What the width rule walks: a character or a made-visible control.
struct TextUnit {
    size_t bytes;
    int columns;
};

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

TextUnit unitAt(const std::string& text, size_t i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
        size_t n = vktUtf8Length(text, i);
        // A zero length from vktUtf8Length still advances one byte, so the walk always moves
        // forward.
        return {n == 0 ? 1 : n, 2};
    }
    // The i + 3 bound keeps all four bytes inside the text; only lowercase hex digits make a
    // four-column unit.
    if (c == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && isLowerHex(text[i + 2]) &&
        isLowerHex(text[i + 3])) {
        return {4, 4};
    }
    return {1, 1};
}

}  // namespace

int textDisplayWidth(const std::string& text) {
    int width = 0;
    for (size_t i = 0; i < text.size();) {
        TextUnit unit = unitAt(text, i);
        width += unit.columns;
        i += unit.bytes;
    }
    return width;
}

int fitCellText(std::string& text, int width) {
    int measured = textDisplayWidth(text);
    // Fits as is: the result is the padding, e.g. width 10 and "ab" gives 8.
    if (measured <= width) return width - measured;
    // A width of 0 or 1 leaves an over-wide text uncut, with no padding.
    if (width <= 1 || text.empty()) return 0;
    if (width == 2 || width == 3) {
        // The first character and dots; dots alone when it is too wide for that.
        TextUnit first = unitAt(text, 0);
        // Width 3 and "中文字": the first character takes 2 columns, so the text becomes "中" plus one
        // dot; a first unit of 4 columns becomes "...".
        if (first.columns <= width - 1) {
            text.resize(first.bytes);
            text.append(width - first.columns, '.');
        } else {
            text.assign(width, '.');
        }
        return 0;
    }
    int kept = 0;
    size_t bytes = 0;
    while (bytes < text.size()) {
        TextUnit unit = unitAt(text, bytes);
        // Three columns are kept for the dots: width 10 and "中文字中" (8 columns) keeps "中文字" (6),
        // giving "中文字..." and a padding of 1.
        if (kept + unit.columns > width - 3) break;
        kept += unit.columns;
        bytes += unit.bytes;
    }
    text.resize(bytes);
    text += "...";
    return width - (kept + 3);
}

void VktTextTable::build(const VktTableColumns& columns) {
    buffer.clear();
    buffer.reserve(kInitialCapacity);
    // A negative count is treated as zero columns.
    columnCount = columns.columnCount < 0 ? 0 : columns.columnCount;
    widths = columns.widths;
    headers = columns.headers;
    // A short record must not make the printer read past it.
    widths.resize(columnCount, 0);
    headers.resize(columnCount);
    std::string titleRow;
    // The titles are joined by blanks and split again by addLine, which is why a title must hold
    // no blank.
    for (const std::string& header : headers) titleRow += header + ' ';
    addLine(AlignLeft, titleRow);
}

void VktTextTable::appendCell(const std::string& text, int fill, int index, int alignment) {
    buffer += separator;
    if (fill <= 0) {
        buffer += text;
    } else if (alignment == AlignLeft) {
        buffer += text;
        buffer.append(fill, ' ');
    } else if (alignment == AlignCenter) {
        // An odd fill puts the extra blank on the right: fill 3 gives 1 blank before and 2 after.
        buffer.append(fill / 2, ' ');
        buffer += text;
        buffer.append(fill - fill / 2, ' ');
    } else if (alignment == AlignRight) {
        buffer.append(fill, ' ');
        buffer += text;
    } else {
        buffer += text;
    }
    // Only the last column closes the row, with a trailing separator and a line break.
    if (index == columnCount - 1) {
        buffer += separator;
        buffer += '\n';
    }
}

void VktTextTable::appendFitted(const std::string& cell, int index, int alignment) {
    // Only a cell that must be cut is copied.
    const int measured = textDisplayWidth(cell);
    if (measured <= widths[index]) {
        appendCell(cell, widths[index] - measured, index, alignment);
        return;
    }
    std::string cut = cell;
    int fill = fitCellText(cut, widths[index]);
    appendCell(cut, fill, index, alignment);
}

void VktTextTable::addRow(int alignment, const std::vector<std::string>& cells) {
    // One buffer serves every cell of the row.
    std::string shown;
    for (int i = 0; i < columnCount; ++i) {
        shown.clear();
        // A missing cell stays empty and is padded to its width.
        if (static_cast<size_t>(i) < cells.size()) vktAppendVisible(shown, cells[i]);
        appendFitted(shown, i, alignment);
    }
}

void VktTextTable::addOwnRow(int alignment, const std::vector<std::string>& cells) {
    static const std::string kNoCell;
    std::vector<std::string> rest;  // made only when a cell goes on in a second row
    for (int i = 0; i < columnCount; ++i) {
        const std::string& cell = static_cast<size_t>(i) < cells.size() ? cells[i] : kNoCell;
        size_t lineBreak = cell.find('\n');
        // A break that only ends the cell opens no second row; the cell is written whole.
        if (lineBreak != std::string::npos && lineBreak + 1 < cell.size()) {
            // The second row is sized only once a cell needs it, so columns without a continuation
            // get empty cells there; later breaks stay inside it.
            if (rest.empty()) rest.resize(columnCount);
            rest[i] = cell.substr(lineBreak + 1);
            if (!rest[i].empty() && rest[i].back() == '\n') rest[i].pop_back();
            appendFitted(cell.substr(0, lineBreak), i, alignment);
        } else {
            appendFitted(cell, i, alignment);
        }
    }
    if (rest.empty()) return;
    for (int i = 0; i < columnCount; ++i) appendFitted(rest[i], i, alignment);
}

void VktTextTable::addLine(int alignment, const std::string& line) {
    size_t pos = 0;
    for (int i = 0; i < columnCount; ++i) {
        // Pieces past the last column are not written.
        size_t blank = line.find(' ', pos);
        if (blank == std::string::npos) {
            appendFitted(line.substr(pos), i, alignment);
            return;
        }
        appendFitted(line.substr(pos, blank - pos), i, alignment);
        pos = blank + 1;
    }
}

void VktTextTable::print(FILE* out) const {
    fwrite(buffer.data(), 1, buffer.size(), out);
    fputc('\n', out);
    fflush(out);
}

void VktTextTable::destroy() {
    buffer.clear();
    // shrink_to_fit releases the capacity that build reserved.
    buffer.shrink_to_fit();
    widths.clear();
    headers.clear();
    columnCount = 0;
}

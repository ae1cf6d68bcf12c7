#pragma once

// A small terminal emulator for tests that compare what the console shows
// with what it should show.

#include <algorithm>
#include <string>
#include <vector>

#include "base/VktVisibleText.h"
#include "tests/TerminalBytes.h"

namespace termtest {

// What a terminal `width` columns wide shows after the given output: the
// control sequences the editor writes (\r, \n, \b, ESC[K, ESC[J, ESC[nA),
// wrapping after the last column and characters of two columns. A byte that
// is no UTF-8 takes no column, as in tmux. The C1 controls act as such (CSI
// starts a sequence, NEL a line); another character a terminal does not draw
// as itself takes no column.
class Screen {
  public:
    explicit Screen(int width) : width(width) { rows.emplace_back(width, " "); }

    Screen& feed(const std::string& bytes) {
        for (size_t i = 0; i < bytes.size();) {
            const unsigned char c = static_cast<unsigned char>(bytes[i]);
            if (c == 0x1b) {
                i = control(bytes, i + 1);
                continue;
            }
            if (c < 0x20 || c == 0x7f) {
                if (c == '\r') column = 0;
                if (c == '\n') down();
                // From a full row the cursor stands on the last column.
                if (c == '\b') column = column == width ? width - 2 : std::max(0, column - 1);
                ++i;
                continue;
            }
            unsigned cp = 0;
            const size_t n = utf8At(bytes, i, &cp);
            if (n == 0) {
                ++i;
                continue;
            }
            if (cp >= 0x80 && cp < 0xA0) {
                i += n;
                if (cp == 0x9B) i = sequence(bytes, i);
                if (cp == 0x85) {
                    down();
                    column = 0;
                }
                continue;
            }
            put(bytes.substr(i, n), drawnAsItself(cp) ? vktTerminalColumns(bytes, i) : 0);
            i += n;
        }
        return *this;
    }

    // The rows without trailing blanks, and where the cursor stands.
    std::string state() const {
        std::vector<std::string> lines;
        for (const auto& cells : rows) {
            std::string line;
            for (const std::string& cell : cells) line += cell;
            line.erase(line.find_last_not_of(' ') + 1);
            lines.push_back(line);
        }
        while (lines.size() > 1 && lines.back().empty() && lines.size() - 1 > size_t(row))
            lines.pop_back();
        std::string all;
        for (const std::string& line : lines) all += line + "\n";
        return all + "cursor " + std::to_string(row) + "," + std::to_string(column);
    }

  private:
    void down() {
        if (++row == static_cast<int>(rows.size())) rows.emplace_back(width, " ");
    }
    void put(const std::string& character, int columns) {
        if (columns == 0) {
            if (column > 0) rows[row][column - 1] += character;
            return;
        }
        if (column + columns > width) {
            down();
            column = 0;
        }
        rows[row][column] = character;
        for (int k = 1; k < columns; ++k) rows[row][column + k] = "";
        column += columns;
    }
    void clearRowFromCursor() {
        for (int k = std::min(column, width - 1); k < width; ++k) rows[row][k] = " ";
    }
    // ESC [ number final; returns the index after it.
    size_t control(const std::string& bytes, size_t i) {
        if (i >= bytes.size() || bytes[i] != '[') return i + 1;
        return sequence(bytes, i + 1);
    }
    // The number and final byte of a control sequence.
    size_t sequence(const std::string& bytes, size_t i) {
        int number = 0;
        for (; i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9'; ++i)
            number = number * 10 + (bytes[i] - '0');
        while (i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7e)) ++i;
        if (i >= bytes.size()) return i;
        switch (bytes[i]) {
            case 'K':
                clearRowFromCursor();
                break;
            case 'J':
                clearRowFromCursor();
                rows.resize(row + 1);
                break;
            case 'A':
                row = std::max(0, row - std::max(1, number));
                column = std::min(column, width - 1);
                break;
            default:
                break;  // colours
        }
        return i + 1;
    }

    int width;
    std::vector<std::vector<std::string>> rows;
    int row = 0;
    int column = 0;
};

}  // namespace termtest

/*
 * Checks VktTextTable's cell fitting and row layout. fitCellText cuts or pads text by display
 * width. A table is set up with build from a column count, widths and titles, is filled with
 * addRow, addOwnRow or addLine, and is read back with text() or written with print(). Each cell
 * appears as one blank, the text and its fill up to the column width, and each row ends with one
 * more blank. Several tests feed termtest's text holding terminal control bytes and require that
 * the output has no steering byte and that each row keeps its column width.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "resolver/VktTextTable.h"
#include "tests/TerminalBytes.h"

namespace {

const std::string kSix = "一二三四五六";  // six characters, twelve columns

// Writes the table through print() to a temporary file and reads it all back, so tests see exactly
// the bytes print produces.
std::string printed(const VktTextTable& table) {
    FILE* out = tmpfile();
    table.print(out);
    std::string text;
    rewind(out);
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), out)) > 0) text.append(chunk, n);
    fclose(out);
    return text;
}

// Text wider than its column keeps whole characters plus up to three dots, and the returned value
// is the columns left to fill. For kSix in 10, three two-column characters (6) plus "..." (3) give
// 9 with fill 1, since a fourth character would need 11. Widths of 1 or less leave the text
// unchanged with fill 0. Widths 2 and 3 shrink the result, as in "a." and "中.".
TEST(TextTableFit, CutsAndFillsByDisplayWidth) {
    struct Case {
        std::string text;
        int width;
        std::string fitted;
        int fill;
    } cases[] = {
        {"abcdefghij", 10, "abcdefghij", 0},  // exactly as wide: no fill, no cut
        {"abcdefghijk", 10, "abcdefg...", 0},
        {kSix, 10, "一二三...", 1},  // a two-column character misses the last free column
        {kSix, 12, kSix, 0},
        {"abcd", 3, "a..", 0},
        {"abcd", 2, "a.", 0},
        {"abcd", 1, "abcd", 0},
        {"abcd", 0, "abcd", 0},
        {"abcd", -4, "abcd", 0},
        {"abcde", 4, "a...", 0},
        {"一二三", 4, "...", 1},
        {"ab", 5, "ab", 3},
        {"", 3, "", 3},
        {"功能", 4, "功能", 0},
        // Every non-ASCII character is two columns, whatever its length in
        // bytes, and a cut never falls inside one.
        {"éx", 3, "éx", 0},
        {"ééé", 5, "é...", 0},
        {"ééé", 6, "ééé", 0},
        {"😀😀😀", 5, "😀...", 0},
        {"中文字", 3, "中.", 0},
        {"中文字", 2, "..", 0},
        // A made-visible control is four columns that are kept or cut whole.
        {"abc\\x1b[2J", 8, "abc...", 2},
        {"abc\\x1b\\x07", 10, "abc\\x1b...", 0},
        {"\\x1bxyz", 3, "...", 0},
        {"\\x9b", 4, "\\x9b", 0},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        // fitCellText rewrites text in place and returns the fill, so both results are checked.
        int fill = fitCellText(text, c.width);
        EXPECT_EQ(text, c.fitted) << c.text << " in " << c.width;
        EXPECT_EQ(fill, c.fill) << c.text << " in " << c.width;
    }
}

// Alignment 0 pads on the right, 2 pads on the left, and 1 splits the fill with the odd column on
// the right. For example, "1" in width 6 gets 2 blanks before it and 3 after.
TEST(TextTable, TitleRowThenRowsInEveryAlignment) {
    VktTextTable table;
    table.build({3, {6, 4, 5}, {"序号", "名称", "x"}});
    table.addRow(0, {"1", "ab", "c"});
    table.addRow(1, {"1", "ab", "c"});
    table.addRow(2, {"1", "ab", "c"});
    table.addRow(7, {"1", "ab", "c"});  // unknown alignment: text without fill
    EXPECT_EQ(table.text(),
              " 序号   名称 x     \n"
              " 1      ab   c     \n"
              "   1     ab    c   \n"
              "      1   ab     c \n"
              " 1 ab c \n");
    // print writes the same text followed by one empty line.
    EXPECT_EQ(printed(table), table.text() + "\n");
    table.destroy();
}

TEST(TextTable, TitleRowIsLeftAlignedWhateverTheRows) {
    VktTextTable table;
    table.build({2, {4, 4}, {"ab", "cd"}});
    table.addRow(2, {"x", "y"});
    // In the data row, right alignment puts three blanks before "x" in width 4, while the title
    // row stays left aligned.
    EXPECT_EQ(table.text(), " ab   cd   \n    x    y \n");
}

TEST(TextTable, EmptyTablePrintsTitleRowAndAnEmptyLine) {
    VktTextTable table;
    table.build({2, {15, 20}, {"OPTION", "功能"}});
    // With no rows, print still adds the empty line. "功能" counts as four columns, so it is
    // followed by 16 fill blanks plus the row's closing blank.
    EXPECT_EQ(printed(table), " OPTION          功能                 \n\n");
}

TEST(TextTable, LineBreakInsideACellContinuesInASecondRow) {
    VktTextTable table;
    table.build({3, {3, 8, 4}, {"a", "b", "c"}});
    // With addOwnRow, a line break inside a cell moves the rest of that cell to a continuation row
    // whose other columns are blank.
    table.addOwnRow(0, {"1", "top\nbottom\n", "z"});
    // A line break as the last byte stays in the cell.
    table.addOwnRow(0, {"2", "end\n", "z"});
    EXPECT_EQ(table.text(),
              " a   b        c    \n"
              " 1   top      z    \n"
              "     bottom        \n"
              " 2   end\n     z    \n");
}

TEST(TextTable, OutsideCellsAreShownWholeOnTheirOwnRow) {
    // Each hostile text pairs raw bytes with their visible form. A 60-column cell is wide enough
    // that nothing is cut, so the cell shows the whole visible form followed by its fill.
    for (const termtest::HostileText& t : termtest::hostileTexts()) {
        VktTextTable table;
        table.build({3, {4, 60, 2}, {"a", "b", "c"}});
        table.addRow(0, {"1", t.raw, "z"});
        int fill = 60 - textDisplayWidth(t.visible);
        ASSERT_GE(fill, 0) << t.what;
        std::string out = printed(table);
        EXPECT_EQ(out, " a    b" + std::string(60, ' ') + "c  \n 1    " + t.visible +
                           std::string(fill, ' ') + " z  \n\n")
            << t.what;
        EXPECT_EQ(termtest::firstSteeringByte(out), "") << t.what;
    }
    // The agent's line break is no continuation.
    VktTextTable table;
    table.build({2, {2, 20}, {"a", "b"}});
    table.addRow(0, {"1", "top\nbottom\n"});
    // With addRow, each line break is shown as \x0a, four columns wide. "top\x0abottom\x0a" takes
    // 3+4+6+4 = 17 of 20 columns, so 3 fill blanks and the closing blank follow.
    EXPECT_EQ(table.text(), " a  b" + std::string(19, ' ') + " \n 1  top\\x0abottom\\x0a    \n");
}

TEST(TextTable, NarrowCellsCutOutsideTextOnlyBetweenWholeCharacters) {
    for (const termtest::HostileText& t : termtest::hostileTexts()) {
        // Every width from 2 to 24 is tried, so the cut falls at each position of the text,
        // including inside an escape.
        for (int width = 2; width <= 24; ++width) {
            VktTextTable table;
            table.build({1, {width}, {"t"}});
            table.addRow(0, {t.raw});
            std::string out = printed(table);
            ASSERT_EQ(termtest::firstSteeringByte(out), "") << t.what << " in " << width;
            // The row is the title row, one row and the closing empty line.
            std::string row = out.substr(out.find('\n') + 2);
            ASSERT_EQ(row.substr(row.size() - 3), " \n\n") << t.what << " in " << width;
            row.resize(row.size() - 3);
            EXPECT_EQ(textDisplayWidth(row), width) << t.what << " in " << width << ": " << row;
            // kept is the row without its trailing dots and blanks. It must be a prefix of the
            // visible form, and any \x in it must be followed by both hex digits, so an escape is
            // never cut apart.
            std::string kept = row.substr(0, row.find_last_not_of(". ") + 1);
            EXPECT_EQ(t.visible.compare(0, kept.size(), kept), 0) << t.what << ": " << row;
            size_t escape = kept.rfind("\\x");
            EXPECT_TRUE(escape == std::string::npos || escape + 4 <= kept.size())
                << t.what << " in " << width << ": " << row;
        }
    }
}

TEST(TextTable, RandomOutsideBytesNeverSteerTheTerminalNorBreakTheColumn) {
    // Bytes drawn mostly from the troublesome ranges: controls, ESC, C1 lead
    // and continuation bytes, UTF-8 leads, backslash and 'x'.
    const unsigned char alphabet[] = {0x00, 0x07, 0x09, 0x0a, 0x0d, 0x1b, 0x7f, 0x80, 0x9b, 0x9f,
                                      0xa0, 0xbf, 0xc2, 0xc3, 0xe4, 0xb8, 0xad, 0xed, 0xf0, 0x9f,
                                      0x98, 0xff, '\\', 'x',  '1',  'b',  '[',  'a'};
    // A fixed seed draws the same 3000 strings on every run, so a failure repeats with the round
    // number it reports.
    std::mt19937 random(20260101);
    for (int round = 0; round < 3000; ++round) {
        // Strings are 0 to 23 bytes long and columns 2 to 31 wide.
        std::string raw(random() % 24, ' ');
        for (char& c : raw) c = static_cast<char>(alphabet[random() % sizeof(alphabet)]);
        int width = 2 + static_cast<int>(random() % 30);
        VktTextTable table;
        table.build({1, {width}, {"t"}});
        table.addRow(0, {raw});
        std::string out = printed(table);
        ASSERT_EQ(termtest::firstSteeringByte(out), "") << round;
        std::string row = out.substr(out.find('\n') + 2);
        row.resize(row.size() - 3);  // the separator and the two line ends
        ASSERT_EQ(textDisplayWidth(row), width) << round << ": " << row;
    }
}

TEST(TextTable, AddLineCutsAtSingleBlanks) {
    VktTextTable table;
    table.build({3, {4, 4, 4}, {"a", "b", "c"}});
    // addLine splits at single blanks and fills cells in turn. Pieces past the last column are
    // dropped once a row is complete.
    table.addLine(0, "x y z dropped words");
    table.addLine(0, "x  z");  // two blanks: an empty middle piece
    table.addLine(0, "p q");   // too few pieces: the row stays open
    table.addLine(0, "r s t");
    // The row left open by "p q" continues with the next call, so "r s t" lands on the same line
    // and gives five cells.
    EXPECT_EQ(table.text(),
              " a    b    c    \n"
              " x    y    z    \n"
              " x         z    \n"
              " p    q    r    s    t    \n");
}

TEST(TextTable, GrowsPastTheFirstBufferWithTheSameBytes) {
    VktTextTable table;
    table.build({2, {6, 30}, {"序号", "路径"}});
    std::string expected = " 序号" + std::string(3, ' ') + "路径" + std::string(27, ' ') + "\n";
    for (int i = 1; i <= 400; ++i) {
        std::string index = std::to_string(i);
        std::string path = "/usr/lib/file-" + index;
        table.addRow(0, {index, path});
        expected += " " + index + std::string(6 - index.size(), ' ') + " " + path +
                    std::string(30 - path.size(), ' ') + " \n";
    }
    // The expected text must exceed 10240 bytes for the test to cover growth; 400 rows of about 39
    // bytes each ensure this.
    ASSERT_GT(expected.size(), 10240u);
    EXPECT_EQ(table.text(), expected);
    EXPECT_EQ(printed(table), expected + "\n");
}

TEST(TextTable, ShortColumnRecordAndMissingCellsDoNotCrash) {
    VktTextTable table;
    // Three columns are declared but only one width and one title are given.
    table.build({3, {4}, {"a"}});
    table.addRow(0, {"x"});
    // Missing widths count as 0 and missing titles and cells as empty.
    EXPECT_EQ(table.text(), " a" + std::string(6, ' ') + "\n x" + std::string(6, ' ') + "\n");
    table.destroy();
    // After destroy, addRow adds nothing and text() returns an empty string.
    table.addRow(0, {"x"});
    EXPECT_EQ(table.text(), "");
}

}  // namespace

#pragma once

#include <cstddef>
#include <string>

// Text that comes from outside the console (the agent, the file system, a
// word typed back in an error line) as it may reach the terminal: every
// control character (C0, DEL and the C1 code points U+0080..U+009F) and every
// byte that is not part of valid UTF-8 is written as "\xNN" (two lower-case
// hex digits: the code point for a control, the byte for invalid UTF-8). Tab
// and line breaks are controls too, so such a text can neither move the
// cursor nor start a line of its own. Every other character a terminal would
// not draw as itself (see vktDrawnAsItself) shows as the "\xNN" of each byte.
std::string vktVisibleText(const std::string& text);

// Appends vktVisibleText(text) to out.
void vktAppendVisible(std::string& out, const std::string& text);

// The red line that shows an error text the agent sent: the prefix, the text
// up to its first zero byte (as the agent's C string ends there) made
// visible, and a line end.
std::string vktAgentErrorLine(const std::string& text);

// Whether a terminal draws the valid UTF-8 character at text[pos] as itself.
// Not so: the C0 and C1 controls and DEL, what the C library's wcwidth calls
// unprintable (unassigned code points, U+2028, U+2029), and the zero-width
// format characters that hide or reorder text (U+200B..U+200F,
// U+202A..U+202E, U+2060..U+2064, U+2066..U+206F, U+FEFF, the tags and a few
// more). Combining marks are drawn as themselves, on the character before
// them. False for bytes that are no UTF-8.
bool vktDrawnAsItself(const std::string& text, size_t pos);

// Length in bytes of the valid UTF-8 sequence that starts at text[pos] (1 to 4),
// or 0 when the bytes there are no valid UTF-8 (overlong forms, surrogates and
// code points past U+10FFFF included).
size_t vktUtf8Length(const std::string& text, size_t pos);

// Bytes from text[pos] that a terminal replaces with one mark or draws as one
// character, looking no further than `end`: a valid UTF-8 sequence whole;
// else the longest start of one there, which a later byte (or `end`) cut off;
// else 1. 0 at or past `end` or the end of the text.
size_t vktUtf8PartLength(const std::string& text, size_t pos, size_t end);

// Columns a terminal gives the valid UTF-8 character at text[pos]: the C
// library's width under a UTF-8 locale (2 for East Asian wide characters such
// as 描, 0 for combining marks such as Thai U+0E34 and for Hangul medial and
// final jamo), 1 for a character it does not know; a table of its own where no
// UTF-8 locale can be loaded. Unlike the tables' width rule, this is what the
// cursor really moves.
int vktTerminalColumns(const std::string& text, size_t pos);

// Where the cursor stands after `text` is written from the first column of a
// terminal `width` columns wide that wraps at the end of a row: a wide
// character that does not fit at the end of a row goes whole to the next one;
// column == width is a full row whose cursor waits for the next character.
// Escape sequences take no column, a byte that is no UTF-8 takes one.
struct VktTerminalCursor {
    int row = 0;
    int column = 0;
};
VktTerminalCursor vktTerminalCursorAfter(const std::string& text, int width);

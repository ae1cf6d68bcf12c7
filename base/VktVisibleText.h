#pragma once

#include <cstddef>
#include <string>

// Text that comes from outside the console (the agent, the file system) as it
// may reach the terminal: every control character (C0, DEL and the C1 code
// points U+0080..U+009F) and every byte that is not part of valid UTF-8 is
// written as "\xNN" (two lower-case hex digits: the code point for a control,
// the byte for invalid UTF-8). Tab and line breaks are controls too, so such a
// text can neither move the cursor nor start a line of its own. The format
// characters that reorder or hide text (U+200B..U+200F, U+202A..U+202E,
// U+2060..U+2064, U+2066..U+2069, U+FEFF) show as the "\xNN" of each byte.
std::string vktVisibleText(const std::string& text);

// Appends vktVisibleText(text) to out.
void vktAppendVisible(std::string& out, const std::string& text);

// The red line that shows an error text the agent sent: the prefix, the text
// up to its first zero byte (as the agent's C string ends there) made
// visible, and a line end.
std::string vktAgentErrorLine(const std::string& text);

// Length in bytes of the valid UTF-8 sequence that starts at text[pos] (1 to 4),
// or 0 when the bytes there are no valid UTF-8 (overlong forms, surrogates and
// code points past U+10FFFF included).
size_t vktUtf8Length(const std::string& text, size_t pos);

// Columns a terminal gives the valid UTF-8 character at text[pos]: 2 for East
// Asian wide and full-width characters (such as 描), 0 for combining marks and
// zero-width format characters, else 1. Unlike the tables' width rule, this
// is what the cursor really moves.
int vktTerminalColumns(const std::string& text, size_t pos);

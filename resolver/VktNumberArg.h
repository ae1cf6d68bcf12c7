#pragma once

#include <string>

// A number typed as a command argument: read as strtol does in base 10 (leading
// blanks and a sign allowed, a word that does not start with a number reads as
// 0, trailing characters ignored) and taken as a 32-bit int. Values beyond the
// int range stay beyond every range test instead of wrapping around.
int readNumberArg(const std::string& word);

// For arguments where 0 is a valid value (modes): true only when the word
// starts, after blanks and a sign, with a digit and its value fits an int, so
// "off" is refused instead of reading as 0. "2x" still reads 2. `value` is
// readNumberArg(word) in every case.
bool readStrictNumberArg(const std::string& word, int& value);

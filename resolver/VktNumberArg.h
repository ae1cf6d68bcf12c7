#pragma once

#include <string>

// A number typed as a command argument: read as strtol does in base 10 (leading
// blanks and a sign allowed, a word that does not start with a number reads as
// 0, trailing characters ignored) and taken as a 32-bit int. Values beyond the
// int range stay beyond every range test instead of wrapping around.
int readNumberArg(const std::string& word);

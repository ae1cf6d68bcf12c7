#pragma once

#include <functional>
#include <string>

// One field of a multi-step input dialog.
enum class PromptResult {
    Accepted,       // the answer word is in `word`
    Kept,           // empty answer on a field that keeps its value
    Quit,           // "quit" typed, or the end of input: the dialog ends, nothing is sent
    TooManyErrors,  // third failed try: errorText is set, the handler returns false
};

// Checks one answer word; true when acceptable. On refusal it writes its own
// message first. It may rewrite the word (a relative path made absolute). A
// check that throws counts as a refusal.
using VktFieldCheck = std::function<bool(std::string& word)>;

// Asks a field until it is accepted, kept, quit or given up after three failed
// tries; errorText is the command parser's pending error text.
PromptResult promptField(const std::string& label, bool keepOnEmpty, const VktFieldCheck& check,
                         std::string& errorText, std::string& word);

// Whether a file system object of that name exists (links followed); a status
// that cannot be read (a name too long, a loop of links) counts as missing.
bool vktPathExists(const std::string& path);
// A typed path as the agent must receive it: a relative one joined to the
// working directory and made lexically normal ("." and ".." resolved by
// name, links left unresolved, a trailing "/" kept), an absolute one with its
// exact bytes. Empty for the empty path or when the working directory cannot
// be read.
std::string vktAbsolutePath(const std::string& typed);

// The last component of a path as sent (empty when it ends in "/").
std::string vktLastComponent(const std::string& path);
// Whether that component names a file: not empty, "." or "..".
bool vktNamesAFile(const std::string& path);
// Whether the user database knows that user name.
bool vktUserExists(const std::string& name);

// Field checks shared by the dialogs.
bool fieldCheckFreeText(std::string& word);
// The path exists (links followed); the text is kept as typed.
bool fieldCheckPathExists(std::string& word);
// For "absolute path" fields: a relative path is made absolute against the
// working directory, then it must exist; the word becomes the absolute path.
bool fieldCheckAbsolutePath(std::string& word);
// The user name is known to the user database.
bool fieldCheckUserExists(std::string& word);
bool fieldCheckNameNotEmpty(std::string& word);
bool fieldCheckFullNameNotEmpty(std::string& word);
// Writes the red error prefix, msg and a line break (refusals of the rule dialog).
void printFieldError(const std::string& msg);

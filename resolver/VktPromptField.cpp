/*
 * Runs one field of a console input dialog and provides the checks its answers pass through.
 * promptField loops: it prints the quit hint, reads a line through the line editor, and sorts the
 * line into one of several cases. The line may be empty, over-long, hold control bytes, not be
 * exactly one word, be "quit", or be an answer handed to the check. Only the failing cases count
 * toward the limit of failed tries. The field checks wrap the path, user and non-empty tests and
 * print their own refusal text before returning false; fieldCheckAbsolutePath also rewrites the
 * word into vktAbsolutePath's form.
 */
#include "resolver/VktPromptField.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "resolver/VktLineEditor.h"

namespace {

constexpr const char* kQuitHint = "输入quit退出当前输入";
constexpr const char* kRetype = "\033[31m [Tooltip]  \033[0m please retype";
constexpr const char* kErrorPrefix = "\033[31m [Error]  \033[0m";
constexpr const char* kTooManyErrors = "too many errors, end of current input";
// Failed tries allowed per field; empty lines and accepted answers never count toward it.
constexpr int kMaxFailedTries = 3;

}  // namespace

bool vktPathExists(const std::string& path) {
    std::error_code ec;
    std::filesystem::file_status status = std::filesystem::status(path, ec);
    // A status that cannot be read (too long, a loop of links, no access)
    // counts as missing.
    return !ec && std::filesystem::exists(status);
}

bool vktUserExists(const std::string& name) {
    // sysconf returns -1 when the system sets no limit, so 16384 bytes is the starting size then.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int rc;
    // ERANGE means the entry did not fit: the buffer doubles (16384, 32768, … 1048576), and a call
    // that still fails at 1 MiB leaves rc as ERANGE and the user counts as unknown.
    while ((rc = getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found)) ==
               ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    // getpwnam_r returns 0 with found null for a name the database does not hold.
    return rc == 0 && found != nullptr;
}

PromptResult promptField(const std::string& label, bool keepOnEmpty, const VktFieldCheck& check,
                         std::string& errorText, std::string& word) {
    int failedTries = 0;
    std::string line;
    std::vector<std::string> words;
    for (;;) {
        printf("%s\n", kQuitHint);
        fflush(stdout);
        // The end of input (or Ctrl-D) ends the dialog the way "quit" does,
        // the label's line ended first, as at the prompt.
        if (readCommandLine(label + ":", line) != 0) {
            printf("\n");
            fflush(stdout);
            return PromptResult::Quit;
        }
        // An empty line after the editor refused an over-long one is a failed try, not an empty
        // answer.
        bool tooLong = line.empty() && lastLineRefused();
        if (line.empty() && !tooLong) {
            printf("\n");
            // On a field that does not keep its value, an empty line asks again without using up a
            // try.
            if (keepOnEmpty) return PromptResult::Kept;
            continue;
        }
        if (tooLong) {
            // A failed try; the editor has said why.
        } else if (lineHoldsControl(line)) {
            printf("%s\n", kRetype);
        } else if (!splitWords(line, words)) {
            // a failed try with nothing to say
        } else if (words.size() != 1) {
            printFieldError("params is too many");
        } else if (words[0] == "quit") {
            return PromptResult::Quit;
        } else {
            // The check works on a copy, so a rewrite made by a refusing check never reaches
            // `word`; an empty check accepts any single word.
            std::string answer = words[0];
            bool accepted = false;
            try {
                accepted = !check || check(answer);
            } catch (...) {
                accepted = false;
            }
            if (accepted) {
                word = std::move(answer);
                return PromptResult::Accepted;
            }
            printf("%s\n", kRetype);
        }
        // The third counted failure ends the field, e.g. two retypes plus one "params is too
        // many".
        if (++failedTries >= kMaxFailedTries) {
            errorText = kTooManyErrors;
            fflush(stdout);
            return PromptResult::TooManyErrors;
        }
    }
}

bool fieldCheckFreeText(std::string&) { return true; }

bool fieldCheckPathExists(std::string& word) {
    if (vktPathExists(word)) return true;
    printf("path is not exist ");
    return false;
}

std::string vktAbsolutePath(const std::string& typed) {
    if (typed.empty() || typed[0] == '/') return typed;
    std::error_code ec;
    // E.g. "x/../y" typed in /tmp becomes "/tmp/y"; links are not followed.
    std::filesystem::path absolute = std::filesystem::absolute(typed, ec);
    // "." and ".." would reach the agent as names of their own.
    return ec ? std::string() : absolute.lexically_normal().string();
}

std::string vktLastComponent(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

bool vktNamesAFile(const std::string& path) {
    const std::string name = vktLastComponent(path);
    // E.g. "/tmp/.." gives "..", and "/tmp/" gives an empty name; both are refused.
    return !name.empty() && name != "." && name != "..";
}

bool fieldCheckAbsolutePath(std::string& word) {
    std::string absolute = vktAbsolutePath(word);
    // Existence is tested on the absolute form, and the word is replaced only when that form
    // exists.
    if (!absolute.empty() && vktPathExists(absolute)) {
        word = absolute;
        return true;
    }
    printf("path is not exist ");
    return false;
}

bool fieldCheckUserExists(std::string& word) {
    if (vktUserExists(word)) return true;
    printf("user is not exist ");
    return false;
}

bool fieldCheckNameNotEmpty(std::string& word) {
    if (!word.empty()) return true;
    printf("name is empty ");
    return false;
}

bool fieldCheckFullNameNotEmpty(std::string& word) {
    if (!word.empty()) return true;
    printf("full name is empty ");
    return false;
}

void printFieldError(const std::string& msg) { printf("%s %s\n", kErrorPrefix, msg.c_str()); }

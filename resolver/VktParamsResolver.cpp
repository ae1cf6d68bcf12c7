#include "resolver/VktParamsResolver.h"

#include <cstdio>
#include <string>
#include <vector>

#include "Interface/IVktResolverFacade.h"
#include "Interface/VktInterfacePtr.h"
#include "base/VktLog.h"
#include "base/VktVisibleText.h"
#include "resolver/VktLineEditor.h"
#include "resolver/VktUiTexts.h"

namespace {

constexpr const char* kShowHelp = "show help infomation.\n";
constexpr const char* kPressExit = "press exit to quit.";
constexpr const char* kNotFound = "\033[31m [Error] %s: command not found \033[0m\n";

}  // namespace

void printShellHelp() {
    printf("\n");
    printf("%s\n", kShowHelp);
    VktInterfacePtr<IVktResolverFacade> facade;
    if (IVktResolverFacade* all = facade.operator->()) all->showAllHelp();
    printf("%s\n", kPressExit);
}

void printHelpHint() {
    printf("%s\n", helpHint.c_str());
    fflush(stdout);
}

VktParamsResolver::VktParamsResolver() = default;

int VktParamsResolver::run() {
    facade = VktInterfacePtr<IVktResolverFacade>().get();
    printShellHelp();
    printHelpHint();

    std::string line;
    std::vector<std::string> words;
    // The editor's terminal mode stays on while commands run, too.
    VktTerminalModeHold terminalMode;
    for (;;) {
        words.clear();
        catchInterruptKey();
        if (readCommandLine(kVktShellPrompt, line) != 0) {
            // End of input or Ctrl-D: leave the cursor on a fresh line. No
            // byte goes to a terminal the session left.
            VktSilenceLostTerminal();
            printf("\n");
            fflush(stdout);
            return 0;
        }
        if (line.empty()) continue;
        if (lineHoldsControl(line)) {
            // Piped text: the whole line is shown, so the byte is seen.
            printShellHelp();
            printHelpHint();
            printf(kNotFound, vktVisibleText(line).c_str());
            fflush(stdout);
            continue;
        }
        if (!splitWords(line, words) || words.empty()) continue;
        if (words[0] == "exit") return 0;
        if (words.size() == 1 && words[0] == "help") {
            printShellHelp();
            printHelpHint();
            continue;
        }
        // Without a facade no module word can be served: the line is unknown.
        if (facade == nullptr || !facade->dispatch(words)) {
            printShellHelp();
            printHelpHint();
            printf(kNotFound, vktVisibleText(words[0]).c_str());
            fflush(stdout);
        }
    }
}

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "Interface/IVktParamsResolver.h"
#include "Interface/VktInterfacePtr.h"
#include "base/VktLog.h"
#include "base/VktManagerFactory.h"
#include "base/VktProcessUtil.h"
#include "base/VktStartFailure.h"
#include "resolver/VktUiTexts.h"

namespace {

const std::string kLogDir = "/var/log/vktsec_cmd";

// A standard descriptor closed by whoever started us would be handed to the
// next file or socket opened, which would then receive the prompt or be read
// as keys. Runs before any static initialiser of the program.
__attribute__((constructor(101))) void reopenStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

}  // namespace

int main() {
    // An ignored SIGCHLD, inherited from whoever started us, would have the
    // system reap the pattern check's children, so that the console would
    // end and wait for a pid it no longer owns.
    signal(SIGCHLD, SIG_DFL);
    // Fully buffered, also on a terminal: every writer flushes when its text
    // is complete, and the line editor before it waits for a key. So the
    // echo of Enter and the newline before a command's output leave together
    // with what follows, instead of as two terminal writes ahead of the
    // request.
    // Heap settings for a long-running console whose answers can be large:
    // two heaps instead of one per thread that ever touched an answer, and
    // fixed thresholds instead of glibc's moving ones, so a large answer's
    // buffers are mapped and unmapped on their own. Up to 8 MiB of free heap
    // is kept for the next answer (giving pages back and faulting them in
    // again costs each list); beyond that the trim after an answer returns it.
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
    static char outBuffer[1 << 16];
    std::setvbuf(stdout, outBuffer, _IOFBF, sizeof(outBuffer));
    if (effectiveUserName() != "secadm" && seteuid(0) != 0) {
        std::cerr << "Error: Unable to switch to root user." << std::endl;
        return 1;
    }
    // Ctrl-\ or a crash must not write the console's memory (the session
    // key, typed keys) to a core file, nor may another process of the user
    // read it. After the change of user, which makes the process dumpable
    // again where the system allows that.
    vktForbidCoreDump();

    // Without a thread it needs the console cannot work: it says which, and
    // ends at once (the threads already made are still running).
    try {
        vktStartOrFail("the log writer", [] { VktLog::getInstance().init(true, kLogDir); });
        VktManagerFactory::getInstance().init();
    } catch (const VktStartFailure& e) {
        std::cerr << msgCannotStart << e.component() << ": " << e.code().message() << std::endl;
        VktQuickExit(1);
    }

    // A missing shell is logged by the lookup; the process then just ends.
    if (IVktParamsResolver* shell = VktInterfacePtr<IVktParamsResolver>().operator->()) {
        shell->run();
    }

    // The worker, the connection's event loop and the pool still run and use
    // the process-wide singletons; destroying those under them would crash on
    // the way out. Flush what was printed and end without static destruction.
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(0);
}

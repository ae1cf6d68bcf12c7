/*
 * A per-thread stack of tallies: construction pushes, destruction pops back to the outer one, and
 * record counts into the innermost.
 */
#include "resolver/VktSendTally.h"

namespace {
thread_local VktSendTally* openTally = nullptr;
}

VktSendTally::VktSendTally() : outer(openTally) { openTally = this; }

VktSendTally::~VktSendTally() { openTally = outer; }

void VktSendTally::record(bool delivered) {
    if (openTally == nullptr) return;
    if (delivered) {
        ++openTally->nSent;
    } else {
        ++openTally->nFailed;
    }
}

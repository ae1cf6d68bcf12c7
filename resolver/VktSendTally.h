#pragma once

// Counts the requests one typed command sends, on the thread that runs it, so
// the command's outcome can be told once however many requests it made.
// Sends on a thread without an open tally (the start-up queries the link
// sends itself) are not counted.
class VktSendTally {
  public:
    // Becomes the open tally of this thread until destroyed.
    VktSendTally();
    ~VktSendTally();
    VktSendTally(const VktSendTally&) = delete;
    VktSendTally& operator=(const VktSendTally&) = delete;

    int sent() const { return nSent; }
    int failed() const { return nFailed; }

    // Counts one send into this thread's open tally, if there is one.
    static void record(bool delivered);

  private:
    VktSendTally* outer;
    int nSent = 0;
    int nFailed = 0;
};

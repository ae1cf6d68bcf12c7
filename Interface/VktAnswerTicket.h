#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

// What one connection has received and handed on but not yet processed, in
// both hops (the pool's packet lane and the command-centre queue). Each
// received message carries a ticket; dropping the ticket, once the message is
// processed or skipped, takes it off the count.
class VktAnswerBacklog {
  public:
    size_t packets() const { return nPackets.load(); }
    size_t bytes() const { return nBytes.load(); }
    // Messages still queued are skipped from now on.
    void cancel() { isCancelled.store(true); }
    bool cancelled() const { return isCancelled.load(); }

  private:
    friend class VktAnswerTicket;
    std::atomic<size_t> nPackets{0};
    std::atomic<size_t> nBytes{0};
    std::atomic<bool> isCancelled{false};
};

class VktAnswerTicket {
  public:
    VktAnswerTicket(std::shared_ptr<VktAnswerBacklog> owner, size_t size)
        : backlog(std::move(owner)), bytes(size) {
        backlog->nPackets.fetch_add(1);
        backlog->nBytes.fetch_add(bytes);
    }
    ~VktAnswerTicket() {
        backlog->nBytes.fetch_sub(bytes);
        backlog->nPackets.fetch_sub(1);
    }
    VktAnswerTicket(const VktAnswerTicket&) = delete;
    VktAnswerTicket& operator=(const VktAnswerTicket&) = delete;

    bool cancelled() const { return backlog->cancelled(); }

  private:
    std::shared_ptr<VktAnswerBacklog> backlog;
    size_t bytes;
};

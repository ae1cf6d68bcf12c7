#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "base/VktNanolog.h"

namespace VktNanolog {

// Scope guard over an atomic_flag used as a spin lock.
class SpinLock {
  public:
    explicit SpinLock(std::atomic_flag& f) : flag(f) {
        while (flag.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~SpinLock() { flag.clear(std::memory_order_release); }
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

  private:
    std::atomic_flag& flag;
};

// Line buffer: any number of threads push, only the writer thread pops.
class BufferBase {
  public:
    virtual ~BufferBase() = default;
    virtual void push(LogLine&& line) = 0;
    // Moves the oldest line into `line`; false when none is ready.
    virtual bool tryPop(LogLine& line) = 0;
};

constexpr size_t kSlotSize = 256;
static_assert(sizeof(LogLine) <= kSlotSize, "a line must fit a buffer slot");

// 32768 slots of one line each, plus one write state per slot and a count.
struct QueueBlock {
    static constexpr uint32_t kSlots = 32768;
    // Write state of a slot: empty, holding a line, or read (moved out).
    enum : uint32_t { kEmpty = 0, kWritten = 1, kRead = 2 };

    QueueBlock();
    ~QueueBlock();
    QueueBlock(const QueueBlock&) = delete;
    QueueBlock& operator=(const QueueBlock&) = delete;
    LogLine* slot(uint32_t index);

    char* slots;
    std::atomic<uint32_t> writeState[kSlots + 1];
};

// Unbounded: never drops or overwrites a line.
class QueueBuffer : public BufferBase {
  public:
    QueueBuffer();
    ~QueueBuffer() override;
    void push(LogLine&& line) override;
    bool tryPop(LogLine& line) override;
    void setupNextWriteBlock();
    size_t blockCount();

  private:
    std::deque<QueueBlock*> blocks;
    std::atomic<QueueBlock*> currentWriteBlock{nullptr};
    QueueBlock* currentReadBlock = nullptr;
    std::atomic<uint32_t> writeIndex{0};
    std::atomic_flag flag = ATOMIC_FLAG_INIT;
    uint32_t readIndex = 0;
};

// Fixed number of slots; a writer that laps the reader overwrites.
class RingBuffer : public BufferBase {
  public:
    explicit RingBuffer(size_t slotCount);
    ~RingBuffer() override;
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;
    void push(LogLine&& line) override;
    bool tryPop(LogLine& line) override;

    struct alignas(8) Item {
        Item() : line(LogLevel::INFO, nullptr, nullptr, 0) {}
        std::atomic_flag flag = ATOMIC_FLAG_INIT;
        char written = 0;
        char padding[kSlotSize - sizeof(std::atomic_flag) - sizeof(char) - sizeof(LogLine)];
        LogLine line;
    };
    static_assert(sizeof(Item) == kSlotSize, "a ring item fills one slot");

  private:
    size_t size;
    Item* ring;
    std::atomic<uint32_t> writeIndex{0};
    char pad[64];
    uint32_t readIndex = 0;
};

}  // namespace VktNanolog

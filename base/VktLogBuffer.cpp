/*
 * Holds log lines between any number of producer threads and the single writer thread. QueueBuffer
 * chains blocks of 32768 slots: each producer claims a slot with a ticket, publishes it through
 * that slot's state, and the producer that fills the block allocates the next one. The reader
 * walks the oldest block in slot order and deletes it once every slot is read. RingBuffer reuses a
 * fixed array of items, each guarded by its own spin lock, so a new line overwrites an unread one.
 */
#include "base/VktLogBuffer.h"

#include <cstdlib>
#include <new>
#include <thread>

namespace VktNanolog {

// Every slot state starts empty; the extra last entry of writeState is the count of stored slots,
// which push increments.
QueueBlock::QueueBlock() : slots(static_cast<char*>(std::malloc(kSlots * kSlotSize))) {
    if (slots == nullptr) throw std::bad_alloc();
    for (auto& state : writeState) state.store(kEmpty, std::memory_order_relaxed);
}

QueueBlock::~QueueBlock() {
    for (uint32_t i = 0; i < kSlots; ++i) {
        // Only slots still holding a line (published but never popped) get their LogLine
        // destructor run before the memory is freed.
        if (writeState[i].load(std::memory_order_acquire) != kEmpty) slot(i)->~LogLine();
    }
    std::free(slots);
}

// With 256-byte slots, index 2 covers bytes 512 to 767, and the LogLine is placed so that it ends
// at byte 768.
LogLine* QueueBlock::slot(uint32_t index) {
    // The line sits at the end of its slot.
    return reinterpret_cast<LogLine*>(slots + static_cast<size_t>(index) * kSlotSize + kSlotSize -
                                      sizeof(LogLine));
}

QueueBuffer::QueueBuffer() { setupNextWriteBlock(); }

QueueBuffer::~QueueBuffer() {
    for (QueueBlock* block : blocks) delete block;
}

void QueueBuffer::push(LogLine&& line) {
    for (;;) {
        // A ticket of kSlots or more means the block is full; such producers spin below until the
        // completing producer resets writeIndex to 0, then draw a new ticket.
        const uint32_t index = writeIndex.fetch_add(1, std::memory_order_acq_rel);
        if (index < QueueBlock::kSlots) {
            QueueBlock* block = currentWriteBlock.load(std::memory_order_acquire);
            new (block->slot(index)) LogLine(std::move(line));
            const uint32_t stored =
                block->writeState[QueueBlock::kSlots].fetch_add(1, std::memory_order_acq_rel) + 1;
            // Publishing the slot is this producer's last touch of the block:
            // once every slot is published the reader may free it.
            block->writeState[index].store(QueueBlock::kWritten, std::memory_order_release);
            // Only the producer whose increment brings the count to kSlots sees this equality, so
            // exactly one producer allocates the next block.
            if (stored == QueueBlock::kSlots) setupNextWriteBlock();
            return;
        }
        while (writeIndex.load(std::memory_order_acquire) >= QueueBlock::kSlots) {
            std::this_thread::yield();
        }
    }
}

void QueueBuffer::setupNextWriteBlock() {
    auto* block = new QueueBlock();
    // The new block is published before writeIndex is reset at 59, so a producer that gets a fresh
    // ticket loads the new block and not the full one.
    currentWriteBlock.store(block, std::memory_order_release);
    SpinLock lock(flag);
    blocks.push_back(block);
    writeIndex.store(0, std::memory_order_release);
}

bool QueueBuffer::tryPop(LogLine& line) {
    if (currentReadBlock == nullptr) {
        SpinLock lock(flag);
        if (blocks.empty()) return false;
        currentReadBlock = blocks.front();
    }
    std::atomic<uint32_t>& state = currentReadBlock->writeState[readIndex];
    // Reading halts at the first unpublished slot, even if later slots are already written, which
    // keeps lines in ticket order.
    if (state.load(std::memory_order_acquire) != QueueBlock::kWritten) return false;

    LogLine* stored = currentReadBlock->slot(readIndex);
    line = std::move(*stored);
    stored->~LogLine();
    state.store(QueueBlock::kEmpty, std::memory_order_relaxed);

    // After the last slot every producer has published, so the block can leave the deque and be
    // deleted; the next call fetches the following block.
    if (readIndex == QueueBlock::kSlots - 1) {
        readIndex = 0;
        QueueBlock* done = currentReadBlock;
        currentReadBlock = nullptr;
        {
            SpinLock lock(flag);
            blocks.pop_front();
        }
        delete done;
    } else {
        ++readIndex;
    }
    return true;
}

size_t QueueBuffer::blockCount() {
    SpinLock lock(flag);
    return blocks.size();
}

// A slot count of 0 becomes 1, so the modulo in push and tryPop never divides by zero.
RingBuffer::RingBuffer(size_t slotCount)
    : size(slotCount == 0 ? 1 : slotCount),
      ring(static_cast<Item*>(std::malloc(size * sizeof(Item)))) {
    if (ring == nullptr) throw std::bad_alloc();
    for (size_t i = 0; i < size; ++i) new (&ring[i]) Item();
}

RingBuffer::~RingBuffer() {
    for (size_t i = 0; i < size; ++i) ring[i].~Item();
    std::free(ring);
}

void RingBuffer::push(LogLine&& line) {
    const uint32_t index = writeIndex.fetch_add(1, std::memory_order_acq_rel);
    // The ticket modulo size picks the item: with 4096 items, ticket 4097 lands on item 1,
    // replacing any unread line there.
    Item& item = ring[index % size];
    SpinLock lock(item.flag);
    item.line = std::move(line);
    item.written = 1;
}

bool RingBuffer::tryPop(LogLine& line) {
    Item& item = ring[readIndex % size];
    SpinLock lock(item.flag);
    // readIndex advances only after a successful pop, so an unwritten item makes every later call
    // retry the same item.
    if (item.written == 0) return false;
    line = std::move(item.line);
    item.written = 0;
    ++readIndex;
    return true;
}

}  // namespace VktNanolog

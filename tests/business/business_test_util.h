/*
 * Test helpers for the business layer: a command centre that holds posted commands until told to
 * run them, a hand encoder for the nested protobuf body the business facade parses, and a
 * reflection-based filler that sets every field of a message. ManualCenter keeps its commands in a
 * mutex-guarded deque. runAll drains that deque on the calling thread in FIFO order, so a test
 * sees each posted command run in sequence. businessBody builds the inner module message first,
 * because its byte length has to be written ahead of it in the outer message.
 */
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "Interface/IVktCmdHandleCenter.h"
#include "Interface/IVktObject.h"

namespace vkttest {

// Command centre that queues and runs only when told: the test sees exactly
// what was posted and in which order.
class ManualCenter : public IVktObject, public IVktCmdHandleCenter {
  public:
    bool start() override { return true; }
    bool stop() override { return true; }
    // Only queues; nothing runs until runAll, so a test can check pending() between posting and
    // dispatch.
    void postCmd(std::shared_ptr<IVktBaseCmd> cmd) override {
        std::lock_guard<std::mutex> lock(queueMutex);
        queue.push_back(std::move(cmd));
    }
    size_t pending() {
        std::lock_guard<std::mutex> lock(queueMutex);
        return queue.size();
    }
    // Runs the queue, including what the commands post, until it is empty.
    void runAll() {
        for (;;) {
            std::shared_ptr<IVktBaseCmd> cmd;
            {
                std::lock_guard<std::mutex> lock(queueMutex);
                // The emptiness check and the pop share one lock. Commands posted by a running
                // command are picked up in a later pass, and the loop returns only when a pass
                // finds nothing left.
                if (queue.empty()) return;
                cmd = queue.front();
                queue.pop_front();
            }
            // exec runs outside the lock because std::mutex is not recursive; a command that calls
            // postCmd while the lock is held would deadlock.
            cmd->exec();
        }
    }

  private:
    std::mutex queueMutex;
    std::deque<std::shared_ptr<IVktBaseCmd>> queue;
};

// Protobuf base-128 varint, low seven bits first, with the high bit set on every byte but the
// last. For example, 300 gives 0xAC then 0x02. A negative int64 cast to uint64 takes ten bytes.
inline void putVarint(std::string& out, uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// Businessdata by hand, so numbers outside the enums can be sent too.
inline std::string businessBody(int64_t module, int64_t cmd, const std::string& commandData) {
    std::string moduleData;
    // 0x08 is the wire tag of field 1 as a varint and 0x12 that of field 2 as length-delimited
    // bytes. Module 6 with a 5-byte inner message gives 08 06 12 05 followed by those 5 bytes.
    putVarint(moduleData, 0x08);
    putVarint(moduleData, static_cast<uint64_t>(cmd));
    putVarint(moduleData, 0x12);
    putVarint(moduleData, commandData.size());
    moduleData += commandData;
    std::string body;
    putVarint(body, 0x08);
    putVarint(body, static_cast<uint64_t>(module));
    putVarint(body, 0x12);
    putVarint(body, moduleData.size());
    return body + moduleData;
}

// Fills every field (one element per list) with values derived from `seed`;
// strings carry a zero byte, as the agent's answers may.
inline void fillMessage(google::protobuf::Message& msg, int seed, int depth = 0) {
    using google::protobuf::FieldDescriptor;
    const google::protobuf::Descriptor* desc = msg.GetDescriptor();
    const google::protobuf::Reflection* refl = msg.GetReflection();
    // Four bytes for seed 7: 'm', 'k', NUL, '7'. The explicit length keeps the NUL, which a plain
    // C string literal would cut off.
    const std::string text = std::string("mk\0", 3) + std::to_string(seed);
    for (int i = 0; i < desc->field_count(); ++i) {
        const FieldDescriptor* f = desc->field(i);
        const bool rep = f->is_repeated();
        switch (f->cpp_type()) {
            case FieldDescriptor::CPPTYPE_INT32:
                // For repeated fields this appends one element per call, so filling the same
                // message twice leaves two elements in each list.
                rep ? refl->AddInt32(&msg, f, seed) : refl->SetInt32(&msg, f, seed);
                break;
            case FieldDescriptor::CPPTYPE_INT64:
                rep ? refl->AddInt64(&msg, f, seed) : refl->SetInt64(&msg, f, seed);
                break;
            case FieldDescriptor::CPPTYPE_UINT32:
                rep ? refl->AddUInt32(&msg, f, seed) : refl->SetUInt32(&msg, f, seed);
                break;
            case FieldDescriptor::CPPTYPE_UINT64:
                rep ? refl->AddUInt64(&msg, f, seed) : refl->SetUInt64(&msg, f, seed);
                break;
            case FieldDescriptor::CPPTYPE_DOUBLE:
                rep ? refl->AddDouble(&msg, f, seed + 0.5) : refl->SetDouble(&msg, f, seed + 0.5);
                break;
            case FieldDescriptor::CPPTYPE_FLOAT:
                rep ? refl->AddFloat(&msg, f, seed + 0.5f) : refl->SetFloat(&msg, f, seed + 0.5f);
                break;
            case FieldDescriptor::CPPTYPE_BOOL:
                rep ? refl->AddBool(&msg, f, true) : refl->SetBool(&msg, f, true);
                break;
            case FieldDescriptor::CPPTYPE_ENUM: {
                // Picks an enum value by index rather than by number, so seed 5 with three values
                // takes the third declared value whatever its number is.
                const auto* value = f->enum_type()->value(seed % f->enum_type()->value_count());
                rep ? refl->AddEnum(&msg, f, value) : refl->SetEnum(&msg, f, value);
                break;
            }
            case FieldDescriptor::CPPTYPE_STRING:
                rep ? refl->AddString(&msg, f, text) : refl->SetString(&msg, f, text);
                break;
            case FieldDescriptor::CPPTYPE_MESSAGE:
                // Message fields nested deeper than three levels stay unset, which stops the
                // recursion on self-referencing message types.
                if (depth < 3) {
                    fillMessage(rep ? *refl->AddMessage(&msg, f) : *refl->MutableMessage(&msg, f),
                                seed, depth + 1);
                }
                break;
        }
    }
}

}  // namespace vkttest

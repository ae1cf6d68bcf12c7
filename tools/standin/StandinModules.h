#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

// How the stand-in agent answers: a table of handlers keyed by command number.
// Each module lives in its own file under tools/standin/modules/ and adds its
// handlers with VKT_STANDIN_MODULE; the build picks every file there up, so a
// new module needs no change anywhere else. Module state lives in the agent
// (one per running agent) and is reached through Context::state<T>().
//
//   #include "tools/standin/StandinModules.h"
//   namespace {
//   struct UsbState { bool enabled = false; };
//   }
//   VKT_STANDIN_MODULE(usb) {
//       standin::addHandler(69890, [](standin::Context& ctx, const standin::Request& req) {
//           ctx.answer(buildAnswer(ctx.state<UsbState>()));
//       });
//   }
//
// A command without a handler is acknowledged.
namespace google {
namespace protobuf {
class MessageLite;
}
}  // namespace google

namespace standin {

// One decrypted request of the console.
struct Request {
    uint32_t seqId = 0;
    int module = 0;
    int command = 0;
    std::string data;  // commandData
};

// One packet to send back: an answer, an acknowledgement or an error.
struct Reply {
    int dataType = 0;  // Vkt::ComDefine::EPackDataType
    int module = 0;
    int command = 0;
    uint32_t seqId = 0;
    std::string data;  // commandData of an answer, errMsg of an error
    uint32_t errCode = 0;
};

// Per-agent module state, one object per type, made on first use.
class StateStore {
  public:
    template <class T>
    T& get() {
        auto& slot = objects[std::type_index(typeid(T))];
        if (!slot)
            slot = std::shared_ptr<void>(new T(), [](void* p) { delete static_cast<T*>(p); });
        return *static_cast<T*>(slot.get());
    }
    // Every module starts again from its defaults.
    void reset() { objects.clear(); }

  private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> objects;
};

// What a handler sees: the agent's module state and the replies it adds.
// Handlers run one at a time on the agent's connection thread.
class Context {
  public:
    Context(StateStore& store, const Request& request, std::vector<Reply>& replies)
        : store(store), req(request), out(replies) {}

    template <class T>
    T& state() {
        return store.get<T>();
    }
    // An answer under the request's own module and command numbers.
    void answer(const std::string& commandData);
    void answerAs(int module, int command, const std::string& commandData);
    void ack();
    void error(const std::string& text, uint32_t code = 1);

  private:
    StateStore& store;
    const Request& req;
    std::vector<Reply>& out;
};

using Handler = std::function<void(Context&, const Request&)>;

// The checks every handler makes before it acts; each answers an error and
// returns false when the request fails them.
// The request came under the module its command belongs to.
bool checkModule(Context& ctx, const Request& req, int module);
// A command without a request message came with an empty body.
bool checkNoBody(Context& ctx, const Request& req, int module);
// The body parses and carries every required field.
bool parseBody(Context& ctx, const Request& req, google::protobuf::MessageLite& msg);

template <class Msg>
bool readRequest(Context& ctx, const Request& req, int module, Msg& msg) {
    return checkModule(ctx, req, module) && parseBody(ctx, req, msg);
}

// Field for field, presence included: how a delete names what was listed.
bool sameRecord(const google::protobuf::MessageLite& a, const google::protobuf::MessageLite& b);

// A delete: removes the record equal, field for field, to `sent`; otherwise
// answers `missing` as an error and returns false.
template <class List, class Msg>
bool eraseListed(Context& ctx, List& list, const Msg& sent, const char* missing) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (sameRecord(*it, sent)) {
            list.erase(it);
            return true;
        }
    }
    ctx.error(missing);
    return false;
}

// One handler per command: a second one for the same command aborts.
void addHandler(int command, Handler handler);
// Null when no module handles the command.
const Handler* findHandler(int command);

// A named setting of a module's state (a duration, a directory, a state a
// test sets), changed by the command line and by "set NAME VALUE" on the
// control socket; false with a reason for a value it does not take. Runs
// under the same lock as the handlers.
using Setting = std::function<bool(StateStore&, const std::string& value, std::string& why)>;
void addSetting(const std::string& name, Setting setting);
// Null when no module has a setting of that name.
const Setting* findSetting(const std::string& name);
// False with a reason for an unknown name or a refused value.
bool applySetting(StateStore& store, const std::string& name, const std::string& value,
                  std::string& why);

struct ModuleRegistrar {
    explicit ModuleRegistrar(void (*registerHandlers)()) { registerHandlers(); }
};

}  // namespace standin

#define VKT_STANDIN_MODULE(name)                                        \
    static void vktStandinRegister_##name();                            \
    static const ::standin::ModuleRegistrar vktStandinRegistrar_##name( \
        &vktStandinRegister_##name);                                    \
    static void vktStandinRegister_##name()

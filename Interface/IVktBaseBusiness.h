#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

// Common part of every business object: its answer handlers by command number.
// Filled by the constructor, read-only afterwards (read on the command-centre
// worker only).
class IVktBaseBusiness {
  public:
    using Handler = std::function<void(const std::string&)>;

    std::map<int32_t, Handler> cmdHandlers;
    int32_t enabled = 1;  // set by every business, read by nobody

  protected:
    template <class Obj>
    void addHandler(int32_t cmd, Obj* obj, void (Obj::*handler)(const std::string&)) {
        cmdHandlers[cmd] = [obj, handler](const std::string& data) { (obj->*handler)(data); };
    }
};

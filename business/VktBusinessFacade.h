#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "Interface/IVktBaseBusiness.h"
#include "Interface/IVktBusinessFacade.h"
#include "Interface/IVktObject.h"

// Routes every answer by module, then command, to its business object's
// handler on the command-centre worker, then raises the answer signal.
class VktBusinessFacade : public IVktObject, public IVktBusinessFacade {
  public:
    // Free heap memory from which an answer is followed by a trim; less is
    // kept for the next answer.
    static constexpr size_t kFreeHeapToTrim = 8 * 1024 * 1024;
    // An answer at least this long may leave a trimmable heap behind.
    static constexpr size_t kLargeAnswerBytes = 64 * 1024;

    // Looks the nine business objects up: they must be registered first.
    VktBusinessFacade();

    void processBusinessData(const std::string& body) override;
    void processHeldAnswer(std::string body, std::shared_ptr<VktAnswerTicket> ticket) override;
    // Body of the posted command (command-centre worker).
    void dispatchBusinessData(const std::string& body);

  private:
    // Filled once by the constructor, read-only afterwards; null where the
    // lookup failed.
    std::map<int32_t, IVktBaseBusiness*> businessMap;
    // Whether the answer before this one was large: the next one may have
    // replaced it in its cache and freed it.
    std::atomic<bool> lastAnswerLarge{false};
};

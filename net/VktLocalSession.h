#pragma once

#include <memory>

#include "net/VktBaseSession.h"

class IVktResolverFacade;
class IVktBusinessFacade;

// The session with the local agent.
class VktLocalSession : public VktBaseSession {
  public:
    VktLocalSession(int fd, std::shared_ptr<VktSocketChannel> channel);

    void createEncDecUtil() override;
    // Pool thread: routes a received message by its packet kind.
    void doWork(std::shared_ptr<Vkt::Business::MessageData> msg) override;
    // doWork, with the answer's ticket carried on to the command centre.
    void deliver(std::shared_ptr<Vkt::Business::MessageData> msg,
                 std::shared_ptr<VktAnswerTicket> ticket) override;
    // hostInfo_setUser with the effective user's name.
    void reportUser() override;
    // The parsers' start-up queries.
    void onKeyExchanged() override;

  private:
    IVktResolverFacade* resolverFacade;
    IVktBusinessFacade* businessFacade;
};

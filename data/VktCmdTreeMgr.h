#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Interface/IVktCmdTreeMgr.h"
#include "Interface/IVktObject.h"

// The command-word tree. Filled on the main thread during start-up, only read
// afterwards (also on the main thread), hence no lock.
class VktCmdTreeMgr : public IVktObject, public IVktCmdTreeMgr {
  public:
    VktCmdTreeMgr();

    VktCmdCandidateList complete(const std::string& line) const override;
    bool addItem(const std::string& name, const std::string& desc) override;
    bool addSubItem(const std::string& parent, const std::string& name,
                    const std::string& desc) override;

  protected:
    VktCmdTreeNode& rootNode() { return *root; }

  private:
    std::unique_ptr<VktCmdTreeNode> root;
};

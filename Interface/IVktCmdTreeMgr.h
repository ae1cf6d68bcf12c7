#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Interface/IVktObject.h"

// One word of the command language with its help line.
struct VktCmdTreeNode {
    std::string name;
    std::string desc;
    std::vector<std::unique_ptr<VktCmdTreeNode>> children;  // in the order added
};

// A completion candidate: the word (or the rest still to be typed) and its help line.
using VktCmdCandidate = std::pair<std::string, std::string>;
using VktCmdCandidateList = std::vector<VktCmdCandidate>;

// Tree of every word that can be typed at the prompt, used for completion.
class IVktCmdTreeMgr {
  public:
    VKT_INTERFACE(IVktCmdTreeMgr)

    // Candidates that continue the line typed so far; changes nothing.
    virtual VktCmdCandidateList complete(const std::string& line) const = 0;
    // Appends under the root; always true.
    virtual bool addItem(const std::string& name, const std::string& desc) = 0;
    // Appends under the first node (pre-order) named `parent` ("vktsec" is the
    // root); false and nothing added when there is none.
    virtual bool addSubItem(const std::string& parent, const std::string& name,
                            const std::string& desc) = 0;
};

#include "data/VktCmdTreeMgr.h"

#include "base/VktCommonUtil.h"

namespace {

std::unique_ptr<VktCmdTreeNode> makeNode(const std::string& name, const std::string& desc) {
    auto node = std::make_unique<VktCmdTreeNode>();
    node->name = name;
    node->desc = desc;
    return node;
}

bool startsWith(const std::string& word, const std::string& prefix) {
    return word.compare(0, prefix.size(), prefix) == 0;
}

// Pre-order search; the subtree of a matching node is not searched further.
VktCmdTreeNode* findFirst(VktCmdTreeNode* node, const std::string& name) {
    if (node->name == name) return node;
    for (auto& child : node->children) {
        if (VktCmdTreeNode* found = findFirst(child.get(), name)) return found;
    }
    return nullptr;
}

// words[pos..] against the children of node. Recursion only follows nodes
// whose word matched, so its depth is bounded by the tree's.
VktCmdCandidateList matchWords(const VktCmdTreeNode& node, const std::vector<std::string>& words,
                               size_t pos) {
    VktCmdCandidateList result;
    const std::string& word = words[pos];
    if (pos + 1 == words.size()) {
        for (const auto& child : node.children) {
            if (startsWith(child->name, word)) result.emplace_back(child->name, child->desc);
        }
        if (result.size() == 1) result.front().first.erase(0, word.size());
        return result;
    }
    // Names may repeat: try each equal child until one yields candidates.
    for (const auto& child : node.children) {
        if (child->name != word) continue;
        result = matchWords(*child, words, pos + 1);
        if (!result.empty()) return result;
    }
    return result;
}

}  // namespace

VktCmdTreeMgr::VktCmdTreeMgr() : root(makeNode("vktsec", "")) {}

VktCmdCandidateList VktCmdTreeMgr::complete(const std::string& line) const {
    VktCmdCandidateList result;
    if (line.empty()) {
        for (const auto& child : root->children) result.emplace_back(child->name, child->desc);
        return result;
    }
    std::vector<std::string> split;
    splitString(line, " ", split);
    if (split.empty()) return result;
    // Long options ("--x") in the middle of a line carry values, not words of
    // the tree; the last word is kept whatever it is, since it is being typed.
    std::vector<std::string> words;
    words.reserve(split.size());
    for (size_t i = 0; i + 1 < split.size(); ++i) {
        if (!startsWith(split[i], "--")) words.push_back(std::move(split[i]));
    }
    words.push_back(std::move(split.back()));
    return matchWords(*root, words, 0);
}

bool VktCmdTreeMgr::addItem(const std::string& name, const std::string& desc) {
    root->children.push_back(makeNode(name, desc));
    return true;
}

bool VktCmdTreeMgr::addSubItem(const std::string& parent, const std::string& name,
                               const std::string& desc) {
    VktCmdTreeNode* node = findFirst(root.get(), parent);
    if (node == nullptr) return false;
    node->children.push_back(makeNode(name, desc));
    return true;
}

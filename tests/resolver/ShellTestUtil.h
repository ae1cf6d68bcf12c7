#pragma once

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "Interface/IVktCmdTreeMgr.h"
#include "base/VktInterfaceMgr.h"

// Feeds standard input from a string (then end of file) and captures standard
// output for the lifetime of the object; both are put back afterwards.
class StdioCapture {
  public:
    explicit StdioCapture(const std::string& input) {
        fflush(stdout);
        savedIn = dup(STDIN_FILENO);
        savedOut = dup(STDOUT_FILENO);
        // Input through a temporary file: any size, end of file after it.
        FILE* in = tmpfile();
        fwrite(input.data(), 1, input.size(), in);
        fflush(in);
        lseek(fileno(in), 0, SEEK_SET);
        dup2(fileno(in), STDIN_FILENO);
        fclose(in);
        outFile = tmpfile();
        dup2(fileno(outFile), STDOUT_FILENO);
    }
    ~StdioCapture() { restore(); }

    // Everything written so far; puts the real descriptors back.
    std::string finish() {
        restore();
        std::string text;
        if (outFile == nullptr) return text;
        fflush(outFile);
        rewind(outFile);
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof(chunk), outFile)) > 0) text.append(chunk, n);
        fclose(outFile);
        outFile = nullptr;
        return text;
    }

  private:
    void restore() {
        if (savedOut < 0) return;
        fflush(stdout);
        dup2(savedIn, STDIN_FILENO);
        dup2(savedOut, STDOUT_FILENO);
        close(savedIn);
        close(savedOut);
        savedIn = savedOut = -1;
    }

    int savedIn = -1;
    int savedOut = -1;
    FILE* outFile = nullptr;
};

// A command tree whose answers are set per typed line.
class FakeCmdTree : public IVktObject, public IVktCmdTreeMgr {
  public:
    VktCmdCandidateList complete(const std::string& line) const override {
        lines.push_back(line);
        auto it = answers.find(line);
        return it == answers.end() ? VktCmdCandidateList{} : it->second;
    }
    bool addItem(const std::string&, const std::string&) override { return true; }
    bool addSubItem(const std::string&, const std::string&, const std::string&) override {
        return true;
    }

    std::map<std::string, VktCmdCandidateList> answers;
    mutable std::vector<std::string> lines;
};

// Registers the tree for one test and removes it afterwards.
class ScopedTree {
  public:
    explicit ScopedTree(FakeCmdTree* tree) { vktRegisterObject<IVktCmdTreeMgr>(tree); }
    ~ScopedTree() { vktRegisterObject<IVktCmdTreeMgr>(nullptr); }
};

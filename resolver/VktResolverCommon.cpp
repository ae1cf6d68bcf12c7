#include "resolver/VktResolverCommon.h"

#include <cstdio>

#include <google/protobuf/message_lite.h>

#include "Interface/IVktCompleteProtectMgr.h"
#include "resolver/VktNumberArg.h"
#include "resolver/VktUiTexts.h"

void printLine(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

std::string optionWord(const std::string& helpLine) {
    return helpLine.substr(0, helpLine.find(' '));
}

void addOptionLines(IVktCmdTreeMgr* tree, const std::string& submodule,
                    std::initializer_list<VktTextRef> lines) {
    if (!tree) return;
    for (const std::string& line : lines) tree->addSubItem(submodule, optionWord(line), line);
}

VktTableColumns helpColumns(int optionWidth, int functionWidth, int descriptionWidth) {
    return VktTableColumns{3,
                           {optionWidth, functionWidth, descriptionWidth},
                           {"OPTION", titleFunction, titleDescription}};
}

void printHelpTable(const VktTableColumns& columns, const std::vector<VktTextRef>& lines) {
    VktTextTable table;
    table.build(columns);
    for (const std::string& line : lines) table.addLine(AlignLeft, line);
    table.print();
    table.destroy();
}

void printHelpScreen(std::initializer_list<VktTextRef> intro, const VktTableColumns& columns,
                     std::initializer_list<VktHelpSection> sections) {
    for (const std::string& line : intro) printLine(line);
    for (const VktHelpSection& section : sections) {
        printLine(section.heading);
        printHelpTable(columns, section.rows);
    }
}

std::string requestBytes(const google::protobuf::MessageLite& msg) {
    return msg.SerializePartialAsString();
}

bool readRowArg(const std::string& word, int rowCount, int& row) {
    row = readNumberArg(word);
    return row >= 1 && row <= rowCount;
}

bool vktFullScanDone() {
    VktInterfacePtr<IVktCompleteProtectMgr> mgr;
    if (!mgr) return false;
    return mgr->getImaInitStateAsr().nstate() == 3 ||
           mgr->getSystemScanStateAsr().ncurscanstate() == 4;
}

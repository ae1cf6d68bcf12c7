/*
 * Maps each of the six protected record types to what its commands need: the protobuf list and
 * config request types, the protect manager getter that holds the cached list, the add dialog's
 * ordered fields, the table cells and two name getters. A caller picks a specialization by record
 * type and asks the fields in order. Each typed word goes through that field's check, and set
 * stores the word in the record once the check accepts it. cells gives one table row, and
 * listedName and ownerName give the names that exception commands match and send. A new protected
 * list needs a new specialization here that has all of these members.
 */
#pragma once

// What tells the six protected lists apart beyond their numbers: per record
// type, its cached list and edit request, the fields of its add dialog (the
// last one is the description, which -change asks again), its table cells and
// the names the exception commands give an item.

#include <string>
#include <vector>

#include "Interface/IVktProtectMgr.h"
#include "Vkt.SystemProtect.pb.h"
#include "resolver/VktPromptField.h"

// One field of an add dialog: label, check and where the accepted word goes.
template <class Record>
struct VktRecordField {
    // Prompt text for the field; a plain pointer, which works here because every label below is a
    // string literal with static storage.
    const char* label;
    // Takes the word by non-const reference, so a check can rewrite the word before set stores it;
    // its bool result decides whether the word is accepted.
    bool (*check)(std::string& word);
    // A plain function pointer: the lambdas in the specializations convert to it only because none
    // of them captures anything.
    void (*set)(Record& record, const std::string& word);
    // The record's name is the path's last component, so it must have one.
    bool namesTheRecord = false;
};

// Declared but never defined, so only the six specializations below exist; naming any other record
// type fails to compile.
template <class Record>
struct VktProtectRecord;

template <>
struct VktProtectRecord<Vkt::SystemProtect::ProProtectContent> {
    using Record = Vkt::SystemProtect::ProProtectContent;
    using List = Vkt::SystemProtect::ProProtectContentAsr;
    using Config = Vkt::SystemProtect::ConfigProContentReq;
    // Pointer to the IVktProtectMgr member that returns this kind's cached list; constexpr auto
    // keeps its exact member-function type so a caller can invoke it on a manager.
    static constexpr auto cachedList = &IVktProtectMgr::getProProtectContentAsr;
    static std::vector<VktRecordField<Record>> fields() {
        return {{"progress absolute path", fieldCheckAbsolutePath,
                 [](Record& r, const std::string& w) {
                     // One typed path fills two fields: the word /opt/app/run is stored whole in
                     // strpath, and its last component run goes into strproname.
                     r.set_strpath(w);
                     r.set_strproname(vktLastComponent(w));
                 },
                 true},
                {"progress description", fieldCheckFreeText,
                 [](Record& r, const std::string& w) { r.set_strdescription(w); }}};
    }
    // Cells in column order name, path, description; the dir and file rows have only two cells,
    // and softunload has three.
    static std::vector<std::string> cells(const Record& r) {
        return {r.strproname(), r.strpath(), r.strdescription()};
    }
    // Both names are the path here, while kernel and kernelblk list by path but own by module
    // name.
    static std::string listedName(const Record& r) { return r.strpath(); }
    static std::string ownerName(const Record& r) { return r.strpath(); }
};

template <>
struct VktProtectRecord<Vkt::SystemProtect::KernelContent> {
    using Record = Vkt::SystemProtect::KernelContent;
    using List = Vkt::SystemProtect::KernelContentAsr;
    using Config = Vkt::SystemProtect::ConfigKernelContentReq;
    static constexpr auto cachedList = &IVktProtectMgr::getKernelContentAsr;
    static std::vector<VktRecordField<Record>> fields() {
        return {{"kernel module absolute path", fieldCheckAbsolutePath,
                 [](Record& r, const std::string& w) {
                     r.set_strpath(w);
                     // The module name comes from the path in the same way as the progress name,
                     // so the user never types it separately.
                     r.set_strmodename(vktLastComponent(w));
                 },
                 true},
                {"kernel description", fieldCheckFreeText,
                 [](Record& r, const std::string& w) { r.set_strdescription(w); }}};
    }
    static std::vector<std::string> cells(const Record& r) {
        return {r.strmodename(), r.strpath(), r.strdescription()};
    }
    static std::string listedName(const Record& r) { return r.strpath(); }
    // The agent keeps a module's exceptions under its module name.
    static std::string ownerName(const Record& r) { return r.strmodename(); }
};

template <>
struct VktProtectRecord<Vkt::SystemProtect::KernelBlkProtectContent> {
    using Record = Vkt::SystemProtect::KernelBlkProtectContent;
    using List = Vkt::SystemProtect::KernelBlkProtectContentAsr;
    using Config = Vkt::SystemProtect::ConfigKernelBlkContentReq;
    static constexpr auto cachedList = &IVktProtectMgr::getKernelBlkProtectContentAsr;
    static std::vector<VktRecordField<Record>> fields() {
        // Only strpath is set from this dialog, and namesTheRecord stays false, so the path is not
        // required to end in a name component.
        return {{"kernel module absolute path", fieldCheckAbsolutePath,
                 [](Record& r, const std::string& w) { r.set_strpath(w); }},
                {"kernel description", fieldCheckFreeText,
                 [](Record& r, const std::string& w) { r.set_strdesc(w); }}};
    }
    static std::vector<std::string> cells(const Record& r) {
        return {r.strname(), r.strpath(), r.strdesc()};
    }
    static std::string listedName(const Record& r) { return r.strpath(); }
    // Exceptions of a kernelblk item are keyed by strname, the value in the first table column.
    static std::string ownerName(const Record& r) { return r.strname(); }
};

template <>
struct VktProtectRecord<Vkt::SystemProtect::DirProtectContent> {
    using Record = Vkt::SystemProtect::DirProtectContent;
    using List = Vkt::SystemProtect::DirProtectContentAsr;
    using Config = Vkt::SystemProtect::ConfigDirContentReq;
    static constexpr auto cachedList = &IVktProtectMgr::getDirProtectContentAsr;
    static std::vector<VktRecordField<Record>> fields() {
        return {{"dir absolute path", fieldCheckAbsolutePath,
                 [](Record& r, const std::string& w) { r.set_strpath(w); }},
                {"dir description", fieldCheckFreeText,
                 [](Record& r, const std::string& w) { r.set_strdesc(w); }}};
    }
    // Two cells only: the path itself identifies the item, and there is no separate name column.
    static std::vector<std::string> cells(const Record& r) { return {r.strpath(), r.strdesc()}; }
    static std::string listedName(const Record& r) { return r.strpath(); }
    static std::string ownerName(const Record& r) { return r.strpath(); }
};

template <>
struct VktProtectRecord<Vkt::SystemProtect::FileProtectContent> {
    using Record = Vkt::SystemProtect::FileProtectContent;
    using List = Vkt::SystemProtect::FileProtectContentAsr;
    using Config = Vkt::SystemProtect::ConfigFileContentReq;
    static constexpr auto cachedList = &IVktProtectMgr::getFileProtectContentAsr;
    static std::vector<VktRecordField<Record>> fields() {
        return {{"file absolute path", fieldCheckAbsolutePath,
                 [](Record& r, const std::string& w) { r.set_strpath(w); }},
                {"file description", fieldCheckFreeText,
                 [](Record& r, const std::string& w) { r.set_strdesc(w); }}};
    }
    static std::vector<std::string> cells(const Record& r) { return {r.strpath(), r.strdesc()}; }
    static std::string listedName(const Record& r) { return r.strpath(); }
    static std::string ownerName(const Record& r) { return r.strpath(); }
};

template <>
struct VktProtectRecord<Vkt::SystemProtect::SoftUnloadProtectContent> {
    using Record = Vkt::SystemProtect::SoftUnloadProtectContent;
    using List = Vkt::SystemProtect::SoftUnloadProtectContentAsr;
    using Config = Vkt::SystemProtect::ConfigSoftUnloadContentReq;
    static constexpr auto cachedList = &IVktProtectMgr::getSoftUnloadProtectContentAsr;
    static std::vector<VktRecordField<Record>> fields() {
        // Three prompts here against two in the other kinds; the description is still last, so
        // -change re-asks the third field.
        return {{"soft name", fieldCheckNameNotEmpty,
                 [](Record& r, const std::string& w) { r.set_strsoftname(w); }},
                {"soft full name", fieldCheckFullNameNotEmpty,
                 [](Record& r, const std::string& w) { r.set_strsoftfullname(w); }},
                {"soft description", fieldCheckFreeText,
                 [](Record& r, const std::string& w) { r.set_strdesc(w); }}};
    }
    static std::vector<std::string> cells(const Record& r) {
        return {r.strsoftname(), r.strsoftfullname(), r.strdesc()};
    }
    // Software has no exception processes (the wire has no kind for it).
    static std::string listedName(const Record&) { return std::string(); }
    // Both getters return empty; in the resolver this kind is paired with exception kind 0,
    // kNoExceptions.
    static std::string ownerName(const Record&) { return std::string(); }
};

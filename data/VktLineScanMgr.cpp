/*
 * Loads the baseline check template from a JSON file into a map keyed by item number and answers
 * lookups into it. loadTemplateFrom reads the file, storeTemplateText parses and merges it under
 * the manager's lock, and the two lookups copy one item out under that lock.
 */
#include "data/VktLineScanMgr.h"

#include <cjson/cJSON.h>

#include <iostream>
#include <memory>

#include "base/VktConsoleOutput.h"
#include "base/VktProcessUtil.h"

namespace {

// A member of another JSON type than expected reads as if it were absent.
std::string stringMember(const cJSON* element, const char* key) {
    const cJSON* item = cJSON_GetObjectItem(element, key);
    return cJSON_IsString(item) && item->valuestring != nullptr ? std::string(item->valuestring)
                                                                : std::string();
}

int32_t intMember(const cJSON* element, const char* key) {
    const cJSON* item = cJSON_GetObjectItem(element, key);
    return cJSON_IsNumber(item) ? item->valueint : 0;  // valueint saturates, never overflows
}

struct JsonDeleter {
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};

}  // namespace

bool VktLineScanMgr::loadTemplateFrom(const std::string& path) {
    // Read before any lock is taken; a FIFO, device or huge file counts as
    // missing.
    std::string text;
    if (readRegularFile(path, kTemplateFileLimit, text) != VktFileRead::Ok) {
        VktBackgroundOutput output;
        std::cout << "open json file error" << std::endl;
        return false;
    }
    // Returns true once the file is read, even when its text then fails to parse or holds no
    // usable items.
    storeTemplateText(text);
    return true;
}

void VktLineScanMgr::storeTemplateText(const std::string& text) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    std::unique_ptr<cJSON, JsonDeleter> root(cJSON_ParseWithLength(text.data(), text.size()));
    if (!cJSON_IsObject(root.get())) return;
    const cJSON* items = cJSON_GetObjectItem(root.get(), "enableConfig");
    if (!cJSON_IsArray(items)) return;

    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, items) {
        if (!cJSON_IsObject(element)) continue;
        const cJSON* id = cJSON_GetObjectItem(element, "itemId");
        if (!cJSON_IsNumber(id)) continue;

        VktBaselineItem item;
        // cJSON truncates a fractional number, so an itemId of 3.7 is stored under 3; a repeated
        // id overwrites the earlier item at the assignment below.
        item.itemId = id->valueint;
        item.name = stringMember(element, "name");
        item.standardValue = stringMember(element, "standardValue");
        item.desc = stringMember(element, "desc");
        // An empty or absent script leaves checkValueScript unset; "/a.sh" becomes
        // /opt/vktsec/script/baselineScript/a.sh.
        std::string script = stringMember(element, "checkValueScript");
        // The script name is appended as given: the file holds it with its leading "/".
        if (!script.empty()) item.checkValueScript = baselineScriptDir + script;
        item.type = intMember(element, "type");
        templateItems[item.itemId] = std::move(item);
    }
}

VktBaselineItem VktLineScanMgr::getTemplateItem(int32_t itemId) {
    VktBaselineItem item;
    // A missing id yields a default-constructed item, indistinguishable from an empty stored one;
    // findTemplateItem tells them apart.
    findTemplateItem(itemId, item);
    return item;
}

bool VktLineScanMgr::findTemplateItem(int32_t itemId, VktBaselineItem& item) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto found = templateItems.find(itemId);
    if (found == templateItems.end()) return false;
    // item is written only on a hit, so on a miss the caller's value is left as it was.
    item = found->second;
    return true;
}

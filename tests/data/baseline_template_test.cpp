/*
 * Tests how VktLineScanMgr loads the baseline template. The fixture gives each test its own
 * temporary directory and writes JSON files into it. Each test loads them with loadTemplateFrom
 * and reads items back by id with getTemplateItem. The cases cover the parsing rules as a table,
 * missing and unusual files, how successive loads combine, that lookups never add entries, and
 * reads running during reloads. Most tests finish with expectUsableFromAnotherThread to show the
 * manager's lock was released after the load.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "data/VktLineScanMgr.h"
#include "tests/HostileFiles.h"

namespace {

namespace fs = std::filesystem;

// Expected values of one item. The comparison also requires reserved to be empty; itemId is
// checked on its own, because the Item struct has no itemId field.
struct Item {
    std::string name, standardValue, desc, checkValueScript;
    int type;
    // The comparison takes the manager's VktBaselineItem on the right, so Item must stay on the
    // left-hand side of ==.
    bool operator==(const VktBaselineItem& other) const {
        return name == other.name && standardValue == other.standardValue && desc == other.desc &&
               checkValueScript == other.checkValueScript && type == other.type &&
               other.reserved.empty();
    }
};

class TemplateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep concurrent test processes and tests from sharing
        // files.
        dir = fs::temp_directory_path() /
              ("vkt_template_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string write(const std::string& text, const std::string& name = "baseline.json") {
        std::string path = (dir / name).string();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the path is handed to the manager. Binary mode writes embedded NULs and
        // newlines byte for byte.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // The manager's lock must be free again: another thread gets through a
    // template read and an answer store.
    static void expectUsableFromAnotherThread(VktLineScanMgr& mgr) {
        // Runs on a separate thread, so a lock still held by this thread's earlier call would make
        // this task wait until the 30-second limit.
        auto other = std::async(std::launch::async, [&mgr] {
            mgr.getTemplateItem(1);
            Vkt::Reinforce::LineCountAsr count;
            mgr.setLineCountAsr(count);
            return mgr.getLineCountAsr().ByteSizeLong();
        });
        ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "manager lock left held";
        other.get();
    }

    fs::path dir;
};

// Script values are joined to this directory by plain concatenation: "/check.sh" becomes kDir +
// "/check.sh", "check.sh" becomes kDir + "check.sh", and an empty script stays empty.
const std::string kDir = "/opt/vktsec/script/baselineScript";

TEST_F(TemplateTest, FixtureTable) {
    struct Row {
        const char* label;
        std::string text;
        std::map<int, Item> expected;  // every other id must read as empty
    };
    const std::string validItem =
        R"({"itemId":1,"name":"n1","standardValue":"s1","desc":"d1","checkValueScript":"/check.sh","type":2})";
    // Fractional ids are truncated (6.9 reads as 6) and out-of-range ones saturate (1e30 reads as
    // INT_MAX). A repeated id replaces the earlier entry whole, so fields the later entry lacks
    // read as empty.
    const std::vector<Row> rows = {
        {"valid, all members",
         R"({"enableConfig":[)" + validItem + R"(,
            {"itemId":2,"name":"n2","standardValue":"s2","desc":"d2","checkValueScript":"","type":1}]})",
         {{1, {"n1", "s1", "d1", kDir + "/check.sh", 2}}, {2, {"n2", "s2", "d2", "", 1}}}},
        {"script without slash is joined as is",
         R"({"enableConfig":[{"itemId":3,"checkValueScript":"check.sh"}]})",
         {{3, {"", "", "", kDir + "check.sh", 0}}}},
        {"member names ignore case, extra members ignored",
         R"({"other":1,"enableConfig":[{"ITEMID":4,"Name":"n4","TYPE":7,"extra":[1,2],"more":{}}]})",
         {{4, {"n4", "", "", "", 7}}}},
        {"later duplicate wins in every field",
         R"({"enableConfig":[)" + validItem + R"(,{"itemId":1,"name":"late","type":1}]})",
         {{1, {"late", "", "", "", 1}}}},
        {"negative and fractional ids, saturated id",
         R"({"enableConfig":[{"itemId":-5,"name":"neg"},{"itemId":6.9,"name":"frac"},
            {"itemId":1e30,"name":"big"}]})",
         {{-5, {"neg", "", "", "", 0}},
          {6, {"frac", "", "", "", 0}},
          {INT_MAX, {"big", "", "", "", 0}}}},
        {"empty array", R"({"enableConfig":[]})", {}},
        {"empty file", "", {}},
        {"not JSON", "{{{ not json", {}},
        {"truncated", R"({"enableConfig":[{"itemId":1,"name":"n)", {}},
        {"root is an array", "[" + validItem + "]", {}},
        {"root is a string", R"("enableConfig")", {}},
        {"enableConfig missing", R"({"items":[)" + validItem + "]}", {}},
        {"enableConfig is an object", R"({"enableConfig":)" + validItem + "}", {}},
        {"enableConfig is a string", R"({"enableConfig":"x"})", {}},
        {"enableConfig is null", R"({"enableConfig":null})", {}},
        {"non-object elements skipped",
         R"({"enableConfig":[1,"x",null,true,[1],)" + validItem + "]}",
         {{1, {"n1", "s1", "d1", kDir + "/check.sh", 2}}}},
        {"itemId missing or not a number skipped",
         R"({"enableConfig":[{"name":"none"},{"itemId":"7","name":"str"},{"itemId":true},
            {"itemId":null},{"itemId":[8]},{"itemId":9,"name":"ok"}]})",
         {{9, {"ok", "", "", "", 0}}}},
        {"members of the wrong type read as empty",
         R"({"enableConfig":[{"itemId":10,"name":5,"standardValue":null,"desc":{"a":1},
            "checkValueScript":["/x"],"type":"2"}]})",
         {{10, {"", "", "", "", 0}}}},
        {"bytes after the value and an embedded NUL",
         R"({"enableConfig":[{"itemId":11,"name":"n11"}]})" + std::string("\0trailing", 9),
         {{11, {"n11", "", "", "", 0}}}},
        {"deep nesting", std::string(100000, '['), {}},
        {"deep nesting inside an element",
         R"({"enableConfig":[{"itemId":12,"desc":)" + std::string(5000, '[') +
             std::string(5000, ']') + "}]}",
         {}},
    };
    // Every id the rows mention, plus 0 and the ids of skipped elements (7 from a string id, 8
    // from an array id, 12 from the over-deep element), so skipped entries are proved absent
    // rather than merely unchecked.
    const std::vector<int> probeIds = {-5, 0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, INT_MAX};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        VktLineScanMgr mgr;
        // A readable file loads as true even when its content is malformed, empty or too deeply
        // nested; only a failed open returns false, as the following tests show.
        EXPECT_TRUE(mgr.loadTemplateFrom(write(row.text)));
        for (int id : probeIds) {
            VktBaselineItem got = mgr.getTemplateItem(id);
            auto want = row.expected.find(id);
            if (want != row.expected.end()) {
                EXPECT_TRUE(want->second == got) << "id " << id << " name " << got.name;
                EXPECT_EQ(got.itemId, id);
            } else {
                // An unknown id reads as a default item whose itemId is 0, not the id that was
                // asked for.
                EXPECT_TRUE((Item{"", "", "", "", 0} == got)) << "id " << id << " " << got.name;
                EXPECT_EQ(got.itemId, 0) << "id " << id;
            }
        }
        expectUsableFromAnotherThread(mgr);
    }
}

TEST_F(TemplateTest, MissingFileReportsAndKeepsEarlierItems) {
    VktLineScanMgr mgr;
    ASSERT_TRUE(mgr.loadTemplateFrom(write(R"({"enableConfig":[{"itemId":1,"name":"kept"}]})")));
    ::testing::internal::CaptureStdout();
    // A failed open prints this exact line to stdout, returns false and leaves the items from the
    // earlier load in place.
    EXPECT_FALSE(mgr.loadTemplateFrom((dir / "absent.json").string()));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "open json file error\n");
    EXPECT_EQ(mgr.getTemplateItem(1).name, "kept");
    expectUsableFromAnotherThread(mgr);
}

TEST_F(TemplateTest, LoadsAccumulateAndReplaceWhole) {
    VktLineScanMgr mgr;
    ASSERT_TRUE(mgr.loadTemplateFrom(write(
        R"({"enableConfig":[{"itemId":1,"name":"a","checkValueScript":"/a.sh","type":1},
                            {"itemId":2,"name":"b"}]})",
        "first.json")));
    ASSERT_TRUE(mgr.loadTemplateFrom(
        write(R"({"enableConfig":[{"itemId":1,"name":"a2"}]})", "second.json")));
    VktBaselineItem one = mgr.getTemplateItem(1);
    EXPECT_EQ(one.name, "a2");
    // An id loaded again is replaced as a whole item, so fields the second file omits drop back to
    // empty and 0.
    EXPECT_EQ(one.checkValueScript, "");  // replaced whole, not merged
    EXPECT_EQ(one.type, 0);
    EXPECT_EQ(mgr.getTemplateItem(2).name, "b");  // absent from the second file: kept
    // Malformed later files change nothing.
    ASSERT_TRUE(mgr.loadTemplateFrom(write("garbage", "third.json")));
    EXPECT_EQ(mgr.getTemplateItem(2).name, "b");
}

TEST_F(TemplateTest, LookupNeverInserts) {
    VktLineScanMgr mgr;
    // Looking up 42 before any load must not create an entry that a later load could leave behind.
    mgr.getTemplateItem(42);
    ASSERT_TRUE(mgr.loadTemplateFrom(write(R"({"enableConfig":[{"itemId":1,"name":"x"}]})")));
    EXPECT_EQ(mgr.getTemplateItem(42).itemId, 0);
    EXPECT_EQ(mgr.getTemplateItem(1).itemId, 1);
}

// Only a regular file within the size limit is read; anything else is a
// missing template, reported at once without reading (a FIFO used to block
// the console for good, a link to /dev/zero to grow it without end).
TEST_F(TemplateTest, OddFilesCountAsMissing) {
    const std::string valid = R"({"enableConfig":[{"itemId":7,"name":"new"}]})";
    const HostileFiles hostile("template", valid, kTemplateFileLimit);
    for (const HostileFile& file : hostile.files) {
        SCOPED_TRACE(file.name);
        VktLineScanMgr mgr;
        ASSERT_TRUE(
            mgr.loadTemplateFrom(write(R"({"enableConfig":[{"itemId":1,"name":"kept"}]})")));
        // Starts opposite to the expected result, so the check below passes only if
        // loadTemplateFrom actually returned and assigned it.
        bool loaded = !file.readable;
        ::testing::internal::CaptureStdout();
        const bool finished =
            hostile.finishesWithin([&] { loaded = mgr.loadTemplateFrom(file.path); });
        const std::string out = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(finished);
        EXPECT_EQ(loaded, file.readable);
        EXPECT_EQ(out, file.readable ? "" : "open json file error\n");
        EXPECT_EQ(mgr.getTemplateItem(1).name, "kept");
        // Item 7 appears only when a readable file holding the valid text was loaded; the file
        // named "empty" is readable but yields no items.
        EXPECT_EQ(mgr.getTemplateItem(7).name, file.name == "empty" || !file.readable ? "" : "new");
        expectUsableFromAnotherThread(mgr);
    }
}

// A reader sees an item either as it was or as the new load left it.
TEST_F(TemplateTest, ConcurrentReadsSeeWholeItems) {
    VktLineScanMgr mgr;
    const std::string a =
        write(R"({"enableConfig":[{"itemId":1,"name":"A","desc":"A","type":1}]})", "a.json");
    const std::string b =
        write(R"({"enableConfig":[{"itemId":1,"name":"B","desc":"B","type":2}]})", "b.json");
    ASSERT_TRUE(mgr.loadTemplateFrom(a));
    std::atomic<bool> done{false};
    auto reader = std::async(std::launch::async, [&] {
        int torn = 0;
        while (!done.load()) {
            VktBaselineItem item = mgr.getTemplateItem(1);
            // File A has name = desc = "A" and type 1, file B has "B" and type 2, so an item
            // mixing fields from both loads breaks one of these checks.
            if (item.name != item.desc || item.type != (item.name == "A" ? 1 : 2)) ++torn;
        }
        return torn;
    });
    // Even i loads b and odd i loads a, so the 200 loads alternate starting with b and end on a.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(mgr.loadTemplateFrom(i % 2 ? a : b));
    done = true;
    EXPECT_EQ(reader.get(), 0);
}

TEST(TemplatePaths, CompiledInLocations) {
    EXPECT_STREQ(baselineConfigPath, "/etc/vktsec.d/baselineConfig/baseline.json");
    EXPECT_STREQ(baselineScriptDir, "/opt/vktsec/script/baselineScript");
    // loadTemplate reads the compiled-in baselineConfigPath, so its failure path is checked only
    // on a host where that file does not exist.
    if (!fs::exists(baselineConfigPath)) {
        VktLineScanMgr mgr;
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(mgr.loadTemplate());
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "open json file error\n");
    }
}

}  // namespace

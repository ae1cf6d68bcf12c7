// The page indexes and the report view are written by the prompt's handlers
// and read by the displays on the command-centre worker at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "Interface/IVktAuditMgr.h"
#include "Interface/IVktCompleteProtectMgr.h"
#include "base/VktInterfaceMgr.h"
#include "data/VktAuditMgr.h"
#include "data/VktCompleteProtectMgr.h"
#include "resolver/VktAuditResolver.h"
#include "resolver/VktMeasureResolver.h"
#include "tests/resolver/VktResolverTestFakes.h"

namespace {

// Passes when the worker's displays and the prompt's handlers run at the same time without
// crashing, and the dynamic page index ends in range afterwards.
TEST(MeasureAuditRace, HandlersAndDisplaysShareTheirStateSafely) {
    auto session = factorySessionRecorder();
    VktCompleteProtectMgr measure;
    VktAuditMgr audit;
    vktRegisterObject<IVktCompleteProtectMgr>(&measure);
    vktRegisterObject<IVktAuditMgr>(&audit);
    // Forty dynamic rows at fifteen a page make three pages, so alternating N and P words keep the
    // index within 0..2, the bound checked at the end.
    Vkt::Measure::DyGetScanStateAsr report;
    report.set_nstate(3);
    for (int i = 0; i < 40; ++i) report.add_details()->set_strname("n");
    measure.setDyGetScanStateAsr(report);
    Vkt::SecureLog::AuditCountAsr count;
    count.set_ncount(40);
    audit.setAuditCountAsr(count);

    VktMeasureResolver ima;
    VktAuditResolver log;
    testing::internal::CaptureStdout();
    std::atomic<bool> done{false};
    // Calls every display over and over, in the role of the command-centre worker, while the main
    // thread runs handlers that write the same state.
    std::thread worker([&] {
        while (!done) {
            ima.showDynamicList();
            ima.showStaticList();
            ima.showCompleteMeasure();
            log.showAuditContent();
        }
    });
    for (int i = 0; i < 200; ++i) {
        ima.parseCommand({"dynamic", "-list", i % 2 ? "N" : "P"});
        ima.parseCommand({"static", "-list"});
        ima.parseCommand({"report", i % 2 ? "-crelist" : "-crestate"});
        log.parseCommand({"sec", "--page", i % 2 ? "3" : "1"});
    }
    done = true;
    worker.join();
    // The captured output is thrown away, because only the interleaving is under test.
    testing::internal::GetCapturedStdout();
    session->taken();
    EXPECT_GE(ima.dynamicPageIndex, 0);
    EXPECT_LE(ima.dynamicPageIndex, 2);
    // Without this, the registry would keep pointers to these locals after the test returns.
    vktRegisterObject<IVktCompleteProtectMgr>(nullptr);
    vktRegisterObject<IVktAuditMgr>(nullptr);
}

}  // namespace

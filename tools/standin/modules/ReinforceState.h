#pragma once

// State of the stand-in's reinforcement module: one-key reinforcement
// settings, the security baseline items and the security level. The policy
// module exports and imports it.
#include <chrono>
#include <string>
#include <vector>

namespace standin {

struct BaselineItemState {
    int id = 0;
    int type = 0;
    std::string standardValue;
    std::string initialValue;  // what "reset to the original template" restores
    std::string value;
};

struct ReinforceState {
    using Clock = std::chrono::steady_clock;

    // One-key reinforcement. A setting reads "in progress" for reinforceMs
    // after it was made, then "finished".
    int policyLevel = 3;
    int threeState = 0;
    bool configured = false;
    Clock::time_point configuredAt;
    int reinforceMs = 1500;

    // Security baseline. A scan runs for scanMs; before the first scan the
    // result of an earlier one is served.
    std::string baselinePath = "/etc/vktsec.d/baselineConfig/baseline.json";
    bool baselineLoaded = false;
    std::vector<BaselineItemState> items;  // ordered by id
    bool scanStarted = false;
    Clock::time_point scanStartedAt;
    int scanMs = 1000;
    int securityLevel = 2;

    // Loads the template on first use; false when it cannot be read.
    bool loadBaseline(std::string& error);
    BaselineItemState* findItem(int id);
};

}  // namespace standin

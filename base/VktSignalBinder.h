#pragma once

// Wires the three process-wide signals to their slots; run by the command
// centre on every successful start.
class VktSignalBinder {
  public:
    static VktSignalBinder& getInstance();
    // Connects each signal whose slot target is registered; appends on every call.
    void connectSignals();

  private:
    VktSignalBinder() = default;
};

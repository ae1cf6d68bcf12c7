/*
 * Declares the integrity-measurement business object, registered as IVktCompleteMeasureBusiness.
 * It also implements IVktBaseBusiness, whose addHandler the constructor uses to bind the ten
 * handlers below. Each handler receives the answer's raw bytes and returns nothing, so its only
 * effect is what it stores.
 */
#pragma once

#include <string>

#include "Interface/IVktBaseBusiness.h"
#include "Interface/IVktCompleteMeasureBusiness.h"
#include "Interface/IVktObject.h"

// Answers of integrity measurement (module 3).
class VktCompleteMeasureBusiness : public IVktObject,
                                   public IVktCompleteMeasureBusiness,
                                   public IVktBaseBusiness {
  public:
    VktCompleteMeasureBusiness();

    void onStaticCurPath(const std::string& commandData);
    void onSystemScanState(const std::string& commandData);
    void onState(const std::string& commandData);
    void onImaCount(const std::string& commandData);
    void onImaContent(const std::string& commandData);
    void onImaInitState(const std::string& commandData);
    void onImaSingleScan(const std::string& commandData);
    void onDyGetTimeInterval(const std::string& commandData);
    void onDyGetScanState(const std::string& commandData);
    void onCompleteMeasure(const std::string& commandData);
};

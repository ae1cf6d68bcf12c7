#pragma once

#include "Interface/IVktObject.h"

// Second step of the bring-up: creates and registers the nine business
// objects, then the facade that looks them up.
class VktBusinessPlugin : public IVktObject {
  public:
    void loadPlugin();
};

#pragma once

#include "Interface/IVktObject.h"

// First step of the bring-up: creates and registers the data managers and
// the command-word tree. The created objects live until the process ends.
class VktDataPlugin : public IVktObject {
  public:
    void loadPlugin();
};

#pragma once

#include "Interface/IVktObject.h"

// Bring-up step of the shell side: the top-level command words, then the
// module parsers, the shell object and last the resolver facade, each created
// once, registered and never destroyed.
class VktResolverPlugin : public IVktObject {
  public:
    void loadPlugin();
};

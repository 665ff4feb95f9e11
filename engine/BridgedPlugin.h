// The engine's view of one link: the shared block the BridgedEffect talks
// through, and the settings it reads from it.
#pragma once

#include "PluginBlock.h"

class BridgedPlugin {
public:
    virtual ~BridgedPlugin() = default;
    // The value of a boolean setting of the settings file, by its index in the
    // option list; the editor reads the legacy integrated mode through it.
    virtual bool readOption(int index) = 0;

protected:
    kx::PluginBlockView block_;
};

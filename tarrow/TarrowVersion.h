// The version text the tarrow compares with the engine's at each link's
// start-up: the one it was built as (tarrowMain sets it).
#pragma once

// [main-thread] Set once, before the first link starts.
void setTarrowVersionText(const char* versionText);
// [main-thread]
const char* tarrowVersionText();

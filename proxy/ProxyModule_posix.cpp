// POSIX: the engine library stays loaded until the process ends.
//
// A shared object's destructor cannot tell an unload (dlclose) from the end
// of the process, and at the end of the process the engine's worker threads
// of effects the host never closed may still run: unmapping the engine under
// them would crash the host on exit. So the proxy never calls proxyDetach here;
// the mapping goes with the process.
#include "ProxyModule.h"

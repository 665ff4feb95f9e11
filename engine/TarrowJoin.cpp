#include "TarrowJoin.h"

#include "LinkNames.h"
#include "MLMessage.h"
#include "MLPipe.h"
#include "MLSemaphore.h"

namespace {
const int kShareLockWaitMs = 10000;
}

bool joinRunningTarrow(const kx::PluginBlockView& block, const std::string& linkName) {
    using namespace kx;
    MLSemaphore shareLock;
    bool locked = false;
    if (shareLock.open(kEngineShareLockName) || shareLock.create(kEngineShareLockName, false))
        locked = shareLock.wait(kShareLockWaitMs) == MLSemaphore::Signalled;

    bool joined = false;
    dravik::MLPipe pipe;
    const std::string name = sharePipeName(block.get(block::TarrowGroup),
                                           static_cast<std::uint32_t>(block.get(block::HostProcessId)));
    if (pipe.openForWriting(name)) {
        const ShareRequestBytes request =
            makeShareRequest(block.textSlot(block::PluginPath), linkName, block.get(block::TarrowGroup));
        if (pipe.write(request.bytes, static_cast<int>(sizeof request.bytes))) {
            joined = true;
        } else {
            mlShowMessage("Failed to write data to tarrow pipe... :-/ attempting to launch new one.", "Proxy error");
            block.set(block::RunInExistingTarrow, 0);
        }
    }
    pipe.close();
    if (locked) shareLock.release();
    return joined;
}

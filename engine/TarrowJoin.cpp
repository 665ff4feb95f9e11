/*
 * Hands a link to its share group's running tarrow by writing one share request down the group's
 * pipe, under the share lock.
 */
#include "TarrowJoin.h"

#include "LinkNames.h"
#include "MLMessage.h"
#include "MLPipe.h"

namespace {
const int kShareLockWaitMs = 10000;
}

bool TarrowJoin::attempt(const kx::PluginBlockView& block, const std::string& linkName) {
    using namespace kx;
    // An earlier attempt's lock is dropped first.
    release();
    // Timed out or unopened: the attempt goes on without the lock, and locked_ stays false.
    if (lock_.openOrCreate(kEngineShareLockName)) locked_ = lock_.wait(kShareLockWaitMs) == MLMachineLock::Taken;

    bool joined = false;
    dravik::MLPipe pipe;
    const std::int32_t group = block.get(block::TarrowGroup);
    const std::string name = sharePipeName(group, static_cast<std::uint32_t>(block.get(block::HostProcessId)));
    if (pipe.openForWriting(name)) {
        const ShareRequestBytes request = makeShareRequest(block.textSlot(block::PluginPath), linkName, group);
        if (pipe.write(request.bytes, static_cast<int>(sizeof request.bytes))) {
            joined = true;
        } else {
            mlShowMessage("Failed to write data to tarrow pipe... :-/ attempting to launch new one.", "Proxy error");
            block.set(block::RunInExistingTarrow, 0);
        }
    }
    pipe.close();
    // Not joined: the lock stays held for the tarrow launched next.
    if (joined) release();
    return joined;
}

void TarrowJoin::release() {
    if (locked_) lock_.release();
    locked_ = false;
    lock_.close();
}

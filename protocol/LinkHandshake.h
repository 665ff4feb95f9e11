// The start-up handshake of a link, both sides.
//
// Engine (owner of every object of the link):
//   createObjects  -> block named by the link name (creation fails if the name
//                     exists) and semaphores 0 to 16, created in index order;
//   (the BridgedEffect loads the settings into the block, may join a shared
//    tarrow, starts its watchdog)
//   launch         -> starts the tarrow with the link name as its only parameter;
//   awaitTarrow    -> waits at most 10 s on semaphore 14 (attached), then, when the
//                     tarrow attached, at most 300 s on semaphore 15 (plug-in
//                     start-up ended; no longer once the tarrow process is
//                     gone), shows the messages of a failed start-up and
//                     closes its handles of 14 and 15.
//   The objects live until the EngineLink is destroyed; closing the last handle
//   removes them (MLObjectNames.h).
//
// Tarrow (opens, never creates):
//   attach         -> opens the block, marks it attached, writes its process id;
//   openLink       -> (main thread) checks the plug-in path, opens semaphores
//                     0 to 16;
//   signalAttached -> releases 14;
//   then loads the plug-in and reports pluginLoadFailed() or pluginLoaded()
//   followed by startupFinished(), which releases 15 exactly once.
//
// Messages go through mlShowMessage with the texts and captions of the system.
#pragma once

#include "LinkNames.h"
#include "PluginBlock.h"
#include "TarrowLauncher.h"

#include "MLSemaphore.h"
#include "MLSharedMemory.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kx {

inline constexpr int kAttachTimeoutMs = 10000;
inline constexpr int kPluginStartTimeoutMs = 300000;
inline constexpr std::int32_t kDefaultBlockFrames = 512;

// The link semaphores of one side.
class LinkSemaphores {
public:
    MLSemaphore& operator[](int index) { return sems_[index]; }
    const MLSemaphore& operator[](int index) const { return sems_[index]; }

private:
    MLSemaphore sems_[kLinkSemaphoreCount];
};

// --- Engine side ---------------------------------------------------------------

// What the engine writes into a new block.
struct EngineLinkInfo {
    std::string pluginPath;
    std::string hostProduct;
    std::string currentDirectory;
    std::string versionText = kVersionText;
    std::uint32_t processId = 0;
};

enum class StartOutcome {
    Started,        // the plug-in is loaded in the tarrow
    PluginFailed,   // the tarrow attached but could not load the plug-in
    NotBridgeable,  // the DLL asks not to be bridged (no message)
    NoTarrow,       // the tarrow never attached
};

class EngineLink {
public:
    EngineLink() = default;
    ~EngineLink() = default;
    EngineLink(const EngineLink&) = delete;
    EngineLink& operator=(const EngineLink&) = delete;

    // Creates the block under linkName and writes the engine's
    // fields and the initial queue markers; creates the 17 semaphores. False
    // (after "Error creating shared buffer") when the block cannot be created;
    // a semaphore that cannot be created is reported ("Failed to create <name>
    // error: <n>") and the link goes on without it.
    // [main-thread] (the thread constructing the BridgedEffect), as are launch and awaitTarrow.
    bool createObjects(const std::string& linkName, const EngineLinkInfo& info);

    // Starts the tarrow. On failure the link is marked broken (the waits of
    // awaitTarrow still run and report).
    bool launch(const std::string& tarrowProgram);
    // The process launch started (none for a link that joined a running tarrow).
    const LaunchedTarrow& launchedTarrow() const { return launched_; }

    // Waits for the tarrow to attach and start the plug-in. tarrowProgram names the program in the "could not initiate"
    // message. Sets start-up finished, marks the link broken unless Started.
    // afterAttachWait, when given, runs once the wait on semaphore 14 ended.
    StartOutcome awaitTarrow(const std::string& tarrowProgram, int attachTimeoutMs = kAttachTimeoutMs,
                             int startTimeoutMs = kPluginStartTimeoutMs,
                             const std::function<void()>& afterAttachWait = nullptr);

    // Closes this side's semaphores and block at once (a start-up that
    // failed); the launched process's record stays.
    void close();
    // Gives up the launched process's record (a restarted link that joined
    // another tarrow): released as the destructor releases it.
    void forgetLaunch() { launched_.adopt(0, nullptr); }

    const std::string& linkName() const { return linkName_; }
    PluginBlockView block() const { return PluginBlockView::overBlock(memory_.data()); }
    bool hasBlock() const { return memory_.data() != nullptr; }
    LinkSemaphores& semaphores() { return sems_; }
    MLSemaphore& semaphore(int index) { return sems_[index]; }

private:
    std::string linkName_;
    MLSharedMemory memory_;
    LinkSemaphores sems_;
    LaunchedTarrow launched_;
};

// --- Tarrow side ------------------------------------------------------------------

class TarrowLink {
public:
    TarrowLink() = default;
    TarrowLink(const TarrowLink&) = delete;
    TarrowLink& operator=(const TarrowLink&) = delete;

    // Opens the block named linkName (a name longer than a link name is
    // refused), clears plug-in-loaded, sets attached, writes this process's id,
    // the default block size and the free MIDI markers; reads the engine's
    // process id. False after "Failed to open data structures" (caption
    // "tarrow") when the block cannot be opened.
    // [main-thread] of the tarrow, as are the other calls of the handshake.
    bool attach(const std::string& linkName, std::uint32_t processId);

    // [main-thread] False after "Plugin path is invalid!" when the
    // block names no plug-in (the block then shows the tarrow as not attached,
    // so that the engine does not wait for a start-up that never comes);
    // otherwise opens the semaphores, reporting each one that fails
    // ("ERROR! Failed to open <name> error: <n>").
    bool openLink();
    // After the heartbeat thread (when crash detection is on) started:
    // releases 14, telling the engine that the tarrow is attached.
    bool signalAttached();

    // The plug-in could not be loaded: clears plug-in-loaded, releases 15
    // and closes the semaphores.
    void pluginLoadFailed();
    // The plug-in is loaded: sets plug-in-loaded and checks the engine's version text (a
    // mismatch is only a warning). Returns whether the versions match.
    bool pluginLoaded(const char* ownVersion = kVersionText);
    // The start-up is finished (after the properties and names are published and the service
    // threads run): releases 15 and closes this side's handle of it.
    void startupFinished();

    const std::string& linkName() const { return linkName_; }
    std::uint32_t engineProcessId() const { return engineProcessId_; }
    PluginBlockView block() const { return PluginBlockView::overBlock(memory_.data()); }
    LinkSemaphores& semaphores() { return sems_; }
    MLSemaphore& semaphore(int index) { return sems_[index]; }
    void closeSemaphores();
    // Closes the semaphores and the block: the tarrow gives the link up.
    void close();

private:
    std::string linkName_;
    std::uint32_t engineProcessId_ = 0;
    MLSharedMemory memory_;
    LinkSemaphores sems_;
};

}  // namespace kx

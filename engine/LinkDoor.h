// The door of a link (RESTART_AFTER_CRASH): every entry of the host (or of
// the editor's windows) into the link is admitted unless a restart is
// replacing the link right now. The restart closes the door and waits until
// no admitted entry is left (an Entry is two atomic operations, sequentially
// consistent: either the entry sees the closed door, or the restart sees the
// entry); then it replaces the link and opens the door again. On the audio
// thread an entry costs two atomic operations and never waits.
#pragma once

#include <atomic>

class LinkDoor {
public:
    // [any-thread] One entry: admitted, or refused while the door is closed.
    class Entry {
    public:
        explicit Entry(LinkDoor& door);
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        explicit operator bool() const { return admitted_; }

    private:
        LinkDoor& door_;
        bool admitted_;
    };

    // [any-thread] Whether a restart is replacing the link now.
    bool relinking() const { return relinking_.load(); }
    // [TarrowRestartThread] Closes the door; audio blocks refused meanwhile
    // pass through with these channel counts (the ones the host knows).
    void close(int inputs, int outputs);
    // [TarrowRestartThread] Waits until no admitted entry is left, at most
    // limitMs: false when one is still inside.
    bool waitUntilEmpty(int limitMs) const;
    // [any-thread] Opens the door again.
    void open() { relinking_.store(false); }
    // [audio-thread] The channel counts of a block refused while the door is closed.
    int closedInputs() const { return relinkInputs_.load(); }
    int closedOutputs() const { return relinkOutputs_.load(); }

private:
    std::atomic<int> entries_{0};
    std::atomic<bool> relinking_{false};
    std::atomic<int> relinkInputs_{0}, relinkOutputs_{0};
};

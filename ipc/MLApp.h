// The tarrow's main-thread object: runs the main thread's message
// loop and lets any thread hand a (code, argument) pair to the main thread,
// asynchronously (postToMainThread) or synchronously (sendToMainThread).
//
// Windows: a hidden window of class "MainWClass"; message 32768 (0x8000)
// wakes it; stop posts WM_QUIT to the window.
// POSIX: the same queue semantics on a loop that sleeps in poll(2) on an
// eventfd (never polling with a time-out). Posted messages are handled in
// order; a send from another thread is handled before posted messages, as
// Windows delivers sent messages first. Further file descriptors (the X11
// connection of editor windows) can be watched by the same loop (watchFd).
//
// Output on standard output, exactly as written here:
//   "\nWARNING! message is not being processed in the main thread!!!"
//   "\nMFC: Can't quit now, I'm busy!"
//   "\nWARNING! loop is not being stopped from the main thread!!!"
//   "\nError! MLApp is not running!"
//   "\nMLApp: DestroyWindow() error %d", "\nMLApp: UnregisterClass() error %d"
#pragma once

#include <cstdint>
#include <mutex>

class MLApp {
public:
    static const int kQueueSize = 512;
    static const unsigned kWakeMessage = 0x8000;  // 32768, the first application message

    // [main-thread] Records the calling thread as the main thread and creates the window.
    MLApp();

    // Virtual operations, in their slot order.
    // [main-thread] Called by stop() and when the loop starts.
    virtual void onStop() {}
    virtual void onStart() {}
    // [main-thread] A busy application does not quit (the loop's quit message is refused).
    virtual void setBusy(bool busy) { busy_ = busy; }
    virtual bool isBusy() { return busy_; }
    // [main-thread]
    virtual ~MLApp();
    // [main-thread] The message loop. Returns 0 at once when called from
    // another thread than the constructing one or when already running.
    virtual int run();
    // [main-thread] Ends the loop: onStop, posts the quit message, running = false.
    virtual int stop();
    // [main-thread] Handles one queued pair; the base does nothing.
    virtual void onMainThreadMessage(int code, void* argument) { (void)code; (void)argument; }

    MLApp(const MLApp&) = delete;
    MLApp& operator=(const MLApp&) = delete;

    // [any-thread] Queue the pair (dropped when all 512 slots are taken) and wake the main
    // thread; return 1. send returns after the main thread processed the
    // queue; from the main thread itself it processes the queue at once.
    int postToMainThread(int code, void* argument);
    int sendToMainThread(int code, void* argument);
    // [any-thread] postToMainThread for a thread that must not be held by a main thread
    // stuck in a code (the queue is taken while a code is served): false,
    // and nothing queued, when the queue could not be had within timeoutMs.
    bool postToMainThreadWithin(int code, void* argument, int timeoutMs);

    // [any-thread] Posts the quit message to the loop (what stop does after
    // onStop), without touching running; true when posted.
    bool postQuit();

    // [any-thread]
    bool isRunning() const { return running_; }
    // [any-thread] Whether the caller is the main thread.
    bool isMainThread() const;
    // [any-thread] The hidden window (HWND) on Windows; null on POSIX.
    void* window() const { return window_; }
    // [any-thread] The one MLApp of the process (the last one constructed), or null.
    static MLApp* instance();

    // [main-thread] POSIX only (no effect on Windows): the loop also waits for
    // fd to become readable and then calls onReadable(context, fd) on the main thread.
    void watchFd(int fd, void (*onReadable)(void* context, int fd), void* context);

protected:
    // [main-thread] Runs the queued pairs in slot order.
    void processQueue();

private:
    // Per OS.
    void osCreate();
    void osDestroy();
    void osPost();
    void osSend();
    bool osPostQuit();
    void osLoop();
    bool enqueue(int code, void* argument);

    friend struct MLAppWindow;

    bool running_ = false;
    bool busy_ = false;
    std::uint32_t mainThreadId_ = 0;
    void* window_ = nullptr;
    std::int32_t codes_[kQueueSize];
    void* arguments_[kQueueSize];
    std::recursive_mutex lock_;  // the critical section of the queue
    struct OsState;
    OsState* os_ = nullptr;
};

// Base class of every worker thread. A subclass supplies run();
// the base starts the thread, joins it with a time-out, and terminates it
// when the join times out ("\nJoin failed" on standard output).
//
// Orderly stop, as every owner does it: set the subclass's stop flag, release
// the semaphore the thread waits on, then join(5000).
//
// terminate() is a forced end: Windows TerminateThread; POSIX pthread_cancel
// of a thread that runs with asynchronous cancellation (like TerminateThread
// it may leave locks of the ended thread taken; only for stuck threads).
#pragma once

class MLThread {
public:
    explicit MLThread(void* context = nullptr) : context_(context) {}
    // Terminates a thread that is still recorded.
    virtual ~MLThread();
    // The thread's body; the entry routine calls it and returns 0.
    virtual void run() = 0;

    MLThread(const MLThread&) = delete;
    MLThread& operator=(const MLThread&) = delete;

    // False if a thread already exists; else creates it (starts at once) and
    // returns whether it was created.
    bool start();
    // Waits up to ms for the thread; on time-out prints "\nJoin failed" and
    // terminates it. The handle is null afterwards.
    void join(int ms);
    // Forced end: terminate, close the handle, forget it.
    void terminate();

    // Raises the calling thread to the highest priority the system grants
    // (time-critical on Windows, the top real-time priority on POSIX when the
    // user may have it). Returns whether it was granted; callers may ignore a
    // refusal. [any-thread]
    static bool raiseCurrentThreadPriority();

    void* context() const { return context_; }
    bool isStarted() const { return handle_ != nullptr; }

private:
    // Per OS (MLThread_win32.cpp, MLThread_posix.cpp).
    static void* osStart(MLThread* self);           // null on failure
    static bool osWait(void* handle, int ms);       // true when ended
    static void osClose(void* handle);              // after a successful wait
    static void osTerminate(void* handle);          // forced end and close
    static bool osRaiseCurrentPriority();           // the calling thread

    void* context_;
    void* handle_ = nullptr;

protected:
    // Called on the new thread by the per-OS entry routine.
    static void entry(MLThread* self) { self->run(); }
    friend struct MLThreadAccess;
};

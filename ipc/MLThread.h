// Base class of every worker thread. A subclass supplies run();
// the base starts the thread and joins it with a time-out.
//
// Orderly stop, as every owner does it: set the subclass's stop flag, release
// the semaphore the thread waits on, then join(5000).
//
// A thread is never ended from outside: ending a thread wherever it is (POSIX
// cancellation, Windows TerminateThread) can stop it inside the allocator or
// the loader with their locks held, and the whole process then hangs on them.
// A join that times out ("\nJoin failed" on standard output) gives the thread
// up instead: it runs on, detached, until it returns or the process ends. Its
// owner must then keep the thread object and everything the thread may still
// use (its link's state, the plug-in's library) alive, never free it; join
// returns false to say so, and abandoned() stays true.
#pragma once

class MLThread {
public:
    explicit MLThread(void* context = nullptr) : context_(context) {}
    // Gives up a thread that is still recorded (it must no longer use this object).
    virtual ~MLThread();
    // The thread's body; the entry routine calls it and returns 0.
    virtual void run() = 0;

    MLThread(const MLThread&) = delete;
    MLThread& operator=(const MLThread&) = delete;

    // False if a thread already exists; else creates it (starts at once) and
    // returns whether it was created.
    bool start();
    // Waits up to ms (-1 without limit) for the thread. True when it ended (or
    // none was started); on time-out prints "\nJoin failed", gives the thread
    // up and returns false. The handle is null afterwards either way.
    bool join(int ms);
    // Whether a join gave this thread up while it still ran.
    bool abandoned() const { return abandoned_; }

    // Raises the calling thread to the highest priority the system grants
    // (time-critical on Windows, the top real-time priority on POSIX when the
    // user may have it). Returns whether it was granted; callers may ignore a
    // refusal. [any-thread]
    static bool raiseCurrentThreadPriority();
    // The CPU the calling thread runs on now, -1 when the system cannot
    // tell. No system call (vDSO getcpu / GetCurrentProcessorNumber). [any-thread]
    static int currentCpu();
    // Lets the calling thread run only on cpu (cpu >= 0), or again on every
    // CPU of the process (cpu < 0). False when the system refuses (a CPU the
    // process may not use, or one beyond what the system counts). [any-thread]
    static bool keepCurrentThreadOn(int cpu);
    // Whether the calling thread runs under a real-time scheduling policy, as
    // far as this can be told without a system call (POSIX: SCHED_FIFO or
    // SCHED_RR as the thread library holds it; Windows: never told, false).
    // [any-thread]
    static bool currentThreadIsRealTime();
    // How many CPUs the calling thread may run on; -1 when the system
    // cannot tell. [any-thread]
    static int allowedCpuCount();

    void* context() const { return context_; }
    bool isStarted() const { return handle_ != nullptr; }

private:
    // Per OS (MLThread_win32.cpp, MLThread_posix.cpp).
    static void* osStart(MLThread* self);           // null on failure
    static bool osWait(void* handle, int ms);       // true when ended
    static void osClose(void* handle);              // after a successful wait
    static void osAbandon(void* handle);            // detach a running thread, close
    static bool osRaiseCurrentPriority();           // the calling thread

    void* context_;
    void* handle_ = nullptr;
    bool abandoned_ = false;

protected:
    // Called on the new thread by the per-OS entry routine.
    static void entry(MLThread* self) { self->run(); }
    friend struct MLThreadAccess;
};

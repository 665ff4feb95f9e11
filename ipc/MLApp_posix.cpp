// POSIX part of MLApp: a message queue of the main thread (posted wake-ups,
// quit messages and sent requests) and a loop that sleeps in poll(2) on an
// eventfd plus any watched file descriptors.
#include "MLApp.h"

#include "MLLog.h"

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <vector>

namespace {
// Both kinds run the queue. kQuit also ends the loop unless isBusy().
enum MessageKind { kWake, kQuit };
// Lives on the sending thread's stack. done is set under OsState::m by the loop after the queue is
// processed, or by osDestroy.
struct SendRequest {
    bool done = false;
};
struct Watch {
    int fd;
    void (*onReadable)(void*, int);
    void* context;
};
}  // namespace

struct MLApp::OsState {
    int eventFd = -1;
    std::mutex m;
    std::condition_variable sendDone;
    std::deque<MessageKind> posted;
    std::deque<SendRequest*> sent;
    std::vector<Watch> watches;

    // Adds 1 to the eventfd counter, retrying only on EINTR. The counter stays readable until the
    // loop reads it, so a wake sent before poll starts is not lost.
    void wake() {
        const uint64_t one = 1;
        while (write(eventFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
};

void MLApp::osCreate() {
    os_ = new OsState;
    // Non-blocking, so the drain after poll can never block. One read returns the whole count and
    // resets it to zero.
    os_->eventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void MLApp::osDestroy() {
    {
        // Nobody may stay blocked in sendToMainThread.
        std::lock_guard<std::mutex> g(os_->m);
        // Senders are released without their queue being processed.
        for (SendRequest* r : os_->sent) r->done = true;
        os_->sent.clear();
    }
    os_->sendDone.notify_all();
    if (os_->eventFd >= 0) close(os_->eventFd);
    delete os_;
    os_ = nullptr;
}

void MLApp::osPost() {
    {
        std::lock_guard<std::mutex> g(os_->m);
        os_->posted.push_back(kWake);
    }
    os_->wake();
}

bool MLApp::osPostQuit() {
    {
        std::lock_guard<std::mutex> g(os_->m);
        os_->posted.push_back(kQuit);
    }
    os_->wake();
    return true;
}

void MLApp::osSend() {
    // A send from the main thread runs the queue directly, since waiting on itself would block
    // forever.
    if (isMainThread()) {  // like SendMessage to a window of the own thread
        processQueue();
        return;
    }
    SendRequest request;
    std::unique_lock<std::mutex> g(os_->m);
    // Queued and woken under the lock. wait releases m, so the loop can take the request.
    os_->sent.push_back(&request);
    os_->wake();
    os_->sendDone.wait(g, [&] { return request.done; });
}

void MLApp::watchFd(int fd, void (*onReadable)(void*, int), void* context) {
    std::lock_guard<std::mutex> g(os_->m);
    // Registering an fd again replaces its callback and context instead of adding a second watch.
    // There is no removal.
    for (Watch& w : os_->watches) {
        if (w.fd == fd) {
            w.onReadable = onReadable;
            w.context = context;
            return;
        }
    }
    os_->watches.push_back(Watch{fd, onReadable, context});
    // Wakes a poll already in progress, so the next pass includes the new fd.
    os_->wake();
}

void MLApp::osLoop() {
    onStart();
    for (;;) {
        // Get the next posted message, handling sent ones meanwhile.
        MessageKind message;
        for (;;) {
            std::unique_lock<std::mutex> g(os_->m);
            // Sent requests are served before any posted message, however many are pending.
            if (!os_->sent.empty()) {
                SendRequest* r = os_->sent.front();
                os_->sent.pop_front();
                // The lock is dropped while the queue runs, so other threads can post, send or
                // watch during handlers.
                g.unlock();
                processQueue();
                g.lock();
                r->done = true;
                g.unlock();
                os_->sendDone.notify_all();
                continue;
            }
            if (!os_->posted.empty()) {
                message = os_->posted.front();
                os_->posted.pop_front();
                break;
            }
            // A copy is used, so callbacks run without the lock and may call watchFd themselves.
            std::vector<Watch> watches = os_->watches;
            g.unlock();
            std::vector<pollfd> fds;
            fds.push_back(pollfd{os_->eventFd, POLLIN, 0});
            for (const Watch& w : watches) fds.push_back(pollfd{w.fd, POLLIN, 0});
            // Timeout -1: the thread sleeps until the eventfd or a watched fd is ready.
            const int n = poll(fds.data(), fds.size(), -1);
            if (n < 0) continue;  // EINTR
            if (fds[0].revents & POLLIN) {
                uint64_t count;
                while (read(os_->eventFd, &count, sizeof count) < 0 && errno == EINTR) {
                }
            }
            // Hang-up and error also call the callback, so a closed connection is reported through
            // onReadable.
            for (size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                    watches[i - 1].onReadable(watches[i - 1].context, watches[i - 1].fd);
            }
        }
        bool end = false;
        if (message == kQuit) {
            if (isBusy()) {
                mlDiagnostic("\nMFC: Can't quit now, I'm busy!");
                std::fflush(stdout);
            } else {
                end = true;
            }
        }
        // Runs for a refused quit as well, and once more for an accepted quit before the loop
        // ends.
        processQueue();  // the window procedure: wake-up and quit run the queue
        if (end) break;
    }
}

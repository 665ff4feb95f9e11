// POSIX: a detached thread; the engine library is never unloaded.
#include "DetachedRun.h"

#include <pthread.h>

namespace {
struct Job {
    void (*function)(void*);
    void* argument;
};

void* runJob(void* p) {
    // Copies the job and frees the heap one before running it, since runDetached deletes it only
    // when no thread starts.
    Job job = *static_cast<Job*>(p);
    delete static_cast<Job*>(p);
    job.function(job.argument);
    return nullptr;
}
}  // namespace

bool runDetached(void (*function)(void* argument), void* argument) {
    Job* job = new Job{function, argument};
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &runJob, job) != 0) {
        delete job;
        return false;
    }
    // Detached so the thread's resources are released when runJob returns, as nothing joins it.
    pthread_detach(thread);
    return true;
}

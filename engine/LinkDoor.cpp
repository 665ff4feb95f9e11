/*
 * An Entry adds itself to entries_ before it checks relinking_ and takes itself back out if
 * refused. close() stores the channel counts before raising the flag, and waitUntilEmpty() polls
 * the count once per millisecond.
 */
#include "LinkDoor.h"

#include <chrono>
#include <thread>

LinkDoor::Entry::Entry(LinkDoor& door) : door_(door) {
    door_.entries_.fetch_add(1);
    admitted_ = !door_.relinking_.load();
    if (!admitted_) door_.entries_.fetch_sub(1);
}

LinkDoor::Entry::~Entry() {
    if (admitted_) door_.entries_.fetch_sub(1);
}

void LinkDoor::close(int inputs, int outputs) {
    relinkInputs_ = inputs;
    relinkOutputs_ = outputs;
    relinking_.store(true);
}

bool LinkDoor::waitUntilEmpty(int limitMs) const {
    for (int waited = 0; entries_.load() != 0; ++waited) {
        if (waited >= limitMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

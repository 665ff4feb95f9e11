// Time-outs of the calls forwarded to the tarrow, in milliseconds.
#pragma once

namespace call_timeouts {

constexpr int kProgramTimeoutMs = 15000;
constexpr int kShortTimeoutMs = 5000;
constexpr int kCanDoTimeoutMs = 30000;
constexpr int kEditOpenTimeoutMs = 1000;
constexpr int kEditRectTimeoutMs = 10000;
constexpr int kIdleTimeoutMs = 30000;
// effStartProcess and effStopProcess, which hosts send from their audio
// thread: bounded, and without a message or a question there (a plug-in
// stuck in them is ended by the heartbeat's watch with HANG_TIMEOUT set, and
// asked about by the next call that waits for it otherwise).
constexpr int kAudioThreadCallTimeoutMs = 5000;
constexpr int kSeparatedIdleTimeoutMs = 15000;

}  // namespace call_timeouts

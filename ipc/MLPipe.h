// One-way, message-mode named pipe: one message per connection. The server
// (the tarrow) creates the first and only instance of a name and reads; a
// client (an engine) opens it, writes one message and closes.
//
// Windows: the named pipe "\\.\pipe\<name>" (inbound, message type and read
// mode, 1024-byte buffers, local clients only; the server's end is read with
// overlapped calls so that a read can be bounded). The first instance wins: a
// named mutex "MLPipeOwner<name>" is taken before the pipe is created, since
// Wine ignores FILE_FLAG_FIRST_PIPE_INSTANCE when the instance count is
// unlimited, and a pipe of the name that another program (another user's)
// made first keeps the name. Clients open the pipe at the identification
// level only: the server may learn who wrote, never act as that client. The
// kernel frees both when the server closes them or its process ends.
//
// POSIX: a SOCK_SEQPACKET Unix-domain socket (message boundaries kept) whose
// file name is the pipe name, in a folder of the current user only (mode 0700):
// "$XDG_RUNTIME_DIR/kestrix" when the runtime folder exists and belongs to the
// user, else "/tmp/kestrix-<uid>". Who creates and who removes:
//   - the server creates "<name>" (the socket, mode 0600) and "<name>.lock",
//     and holds an exclusive flock on the lock file for as long as it serves:
//     a second server of the name finds the lock taken and returns false.
//     Others take that lock for a moment only (the checks below, to remove a
//     gone server's files): a lock still taken after kPassingHolderWaitMs is
//     a server's, one let go before is taken;
//   - close() of the server removes both files;
//   - files left by a killed server (its lock free, connect refused) are
//     removed by the next server of that name, and by a client that finds
//     them stale (the client then reports error 2: no server listens).
// The server accepts only peers of its own user (SO_PEERCRED); others are
// refused with a line on standard output and never read.
//
// Output on standard output, exactly as written here:
//   "Error %d while creating pipe\n", "Could not open pipe, error %d\n"
//   (2 when no server listens), "Could not open pipe: wait timed out.\n",
//   "Error %d writing to server\n".
#pragma once

#include <string>

namespace dravik {

class MLPipe {
public:
    static constexpr int kBufferSize = 1024;
    // How long a client waits while the one instance is busy (the server is
    // handing the previous message on): the pipe's default time-out.
    static constexpr int kBusyWaitMs = 10000;
    // How long the server waits for the message of a client that connected:
    // clients write at once, and one that does not costs only its own message.
    static constexpr int kMessageWaitMs = 2000;
    // How long a new server waits for a name's lock that another process
    // holds before it takes that process for a server of the name (POSIX).
    static constexpr int kPassingHolderWaitMs = 2000;

    MLPipe();
    virtual ~MLPipe();
    MLPipe(const MLPipe&) = delete;
    MLPipe& operator=(const MLPipe&) = delete;

    // Server: creates the first and only instance of the name. False without a
    // message when another server of the name exists; false after "Error %d
    // while creating pipe" when the system refuses.
    bool createPipeToReadFrom(const std::string& name);
    // Client: opens the pipe for writing, waiting (at most kBusyWaitMs) while
    // the instance is busy. False after one of the messages above.
    bool openForWriting(const std::string& name);
    // Client: one write of count bytes; false after "Error %d writing to server".
    bool write(const void* bytes, int count);

    // Server, on its one reading thread (the tarrow's [listener-thread]): blocks until a client connects. False
    // when the pipe failed or was closed (error() tells why).
    bool waitForClient();
    // Server, on its reading thread: takes a client that has connected
    // already, without waiting for one; false when none is there.
    bool takeWaitingClient();
    // Server: from now on new clients find no server (error 2); clients that
    // connected already can still be taken and read.
    void refuseNewClients();
    // Server: reads the connected client's message, at most capacity bytes,
    // waiting for it at most kMessageWaitMs. *count is the number of bytes
    // read (0 when the client closed without writing); *truncated is set when
    // the message was longer than capacity (the rest is discarded). False
    // when the read failed or no message came in time (error()).
    bool read(void* buffer, int capacity, int* count, bool* truncated);
    // Server: disconnects the connected client.
    void disconnect();
    // [any-thread], while no other thread uses the pipe: disconnects and
    // closes; nothing to do when already closed.
    void close();

    // [any-thread] Wakes a server of this name that waits for a client, by
    // connecting without waiting and writing a message whose one byte is
    // zero. True when the message was written.
    static bool sendEmptyMessage(const std::string& name);

    const std::string& path() const { return path_; }
    bool isOpen() const { return os_ != nullptr; }
    int error() const { return error_; }

    // The folder of the POSIX pipes (created, mode 0700, when missing; empty
    // when no usable folder exists). Empty on Windows.
    static std::string pipeFolder();

private:
    enum class OsResult { Ok, Exists, Busy, Failed };
    // Per OS (MLPipe_win32.cpp, MLPipe_posix.cpp).
    static std::string osPath(const std::string& name);
    OsResult osCreateServer();
    OsResult osOpenClient(bool mayWait);
    bool osWaitWhileBusy();
    bool osWrite(const void* bytes, int count);
    void osDisconnect();
    void osClose();

    std::string path_;
    struct OsState;
    OsState* os_ = nullptr;
    int error_ = 0;
};

}  // namespace dravik

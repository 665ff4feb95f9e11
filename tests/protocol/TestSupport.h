// Helpers of the protocol tests: starting a peer program, files in a private
// temporary folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxtest {

// Runs program with args and waits at most timeoutMs for it to end. Returns its
// exit code, or -1 when it could not start or did not end in time (it is then
// killed).
int runProgram(const std::string& program, const std::vector<std::string>& args, int timeoutMs);

// Path of a program in the bin folder of the other bitness (KESTRIX_PEER_BIN),
// in the form this platform's process calls take; empty when the tree was
// configured without a peer folder.
std::string peerProgram(const std::string& name);
// Path of a program beside the running test program.
std::string ownProgram(const std::string& name);
// The bin folder of the other bitness as configured (KESTRIX_PEER_BIN), or empty.
std::string peerBinFolder();
// Sets an environment variable of this process (inherited by programs it starts).
void setEnvironment(const char* name, const std::string& value);

// A fresh, empty, private folder for one test; removed by the destructor.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const;
    void write(const std::string& name, const std::string& content) const;

private:
    std::string path_;
};

}  // namespace kxtest

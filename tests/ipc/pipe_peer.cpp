// The peer program of the pipe tests; the 64-bit tests start the 32-bit build.
// Commands (argv[1]):
//   serve NAME N REPORT   create the server, write "ready" to REPORT, then N
//                         times read one message and append "<count> <sum>"
//                         (sum of the bytes) to REPORT
//   hold NAME REPORT      create the server, write "ready" to REPORT, sleep until killed
//   create NAME           create the server and close it at once
//   write NAME SIZE SEED  open the pipe and write SIZE bytes of pattern SEED
// Exit code 0 on success; 5 when the server exists already; 2 when the pipe
// could not be created or opened (the exit code is 100 + error for error 2
// and below 100); 3 on a failed write or read; 9 on a usage error.
#include "MLPipe.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

unsigned char pattern(int seed, int i) { return static_cast<unsigned char>((i * 7 + seed * 13 + 1) & 0xff); }

bool append(const std::string& path, const std::string& line) {
    FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) return false;
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
    return true;
}

int createServer(dravik::MLPipe& pipe, const std::string& name) {
    if (pipe.createPipeToReadFrom(name)) return 0;
    return pipe.error() == 0 ? 5 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 9;
    const std::string command = argv[1];
    const std::string name = argv[2];
    dravik::MLPipe pipe;
    if (command == "serve" && argc == 5) {
        if (int r = createServer(pipe, name)) return r;
        append(argv[4], "ready");
        const int n = std::atoi(argv[3]);
        std::vector<unsigned char> buffer(4096);
        for (int i = 0; i < n; ++i) {
            int count = 0;
            bool truncated = false;
            if (!pipe.waitForClient() || !pipe.read(buffer.data(), static_cast<int>(buffer.size()), &count, &truncated))
                return 3;
            pipe.disconnect();
            unsigned long sum = 0;
            for (int k = 0; k < count; ++k) sum += buffer[static_cast<size_t>(k)];
            append(argv[4], std::to_string(count) + " " + std::to_string(sum));
        }
        return 0;
    }
    if (command == "hold" && argc == 4) {
        if (int r = createServer(pipe, name)) return r;
        append(argv[3], "ready");
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (command == "create" && argc == 3) return createServer(pipe, name);
    if (command == "write" && argc == 5) {
        if (!pipe.openForWriting(name)) return pipe.error() < 100 ? 100 + pipe.error() : 2;
        const int size = std::atoi(argv[3]), seed = std::atoi(argv[4]);
        std::vector<unsigned char> bytes(static_cast<size_t>(size));
        for (int i = 0; i < size; ++i) bytes[static_cast<size_t>(i)] = pattern(seed, i);
        return pipe.write(bytes.data(), size) ? 0 : 3;
    }
    return 9;
}

// The child program of the test-support tests. Commands (argv[1]):
//   exit N              exits with code N
//   sleep MS            sleeps MS milliseconds, then exits with 0
//   args FILE A...      writes each argument A to FILE, one line each, exits with 0
//   env NAME VALUE      exits with 0 when the environment variable NAME is VALUE,
//                       1 when it has another value, 2 when it is not set
// Exit code 3 when FILE cannot be written, 9 on a usage error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
    if (argc < 2) return 9;
    const char* cmd = argv[1];
    if (!std::strcmp(cmd, "exit") && argc == 3) return std::atoi(argv[2]);
    if (!std::strcmp(cmd, "sleep") && argc == 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
        return 0;
    }
    if (!std::strcmp(cmd, "args") && argc >= 3) {
        std::FILE* f = std::fopen(argv[2], "wb");
        if (!f) return 3;
        for (int i = 3; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
        return std::fclose(f) == 0 ? 0 : 3;
    }
    if (!std::strcmp(cmd, "env") && argc == 4) {
        const char* value = std::getenv(argv[2]);
        if (!value) return 2;
        return std::strcmp(value, argv[3]) == 0 ? 0 : 1;
    }
    return 9;
}

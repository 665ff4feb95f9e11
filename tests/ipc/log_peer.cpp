// A second (and third) process for the log's tests, in either bitness.
//   kx_log_peer lines <link> <count>
//       logs "line <i> of <count>" about <link> through the user's log
//       (KESTRIX_LOG names the file), i from 1 to count.
//   kx_log_peer append <path> <link> <count> <maxBytes>
//       appends the same lines straight to <path> with that size limit.
// Exit code 0 when every append succeeded, 1 when one failed, 2 on bad arguments.
#include "MLLog.h"
#include "MLProcess.h"

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "lines") {
        const int count = std::atoi(argv[3]);
        for (int i = 1; i <= count; ++i) mlLogf(argv[2], "line %d of %d", i, count);
        return 0;
    }
    if (argc >= 6 && std::string(argv[1]) == "append") {
        const int count = std::atoi(argv[4]);
        const std::uint64_t maxBytes = std::strtoull(argv[5], nullptr, 10);
        const int bits = static_cast<int>(sizeof(void*) * 8);
        int failed = 0;
        for (int i = 1; i <= count; ++i) {
            const std::string text = "line " + std::to_string(i) + " of " + std::to_string(count);
            const std::string line =
                mlFormatLogLine(mlLogTimeText().c_str(), mlCurrentProcessId(), bits, argv[3], text.c_str());
            if (!mlAppendLogRecord(argv[2], line, maxBytes)) ++failed;
        }
        return failed == 0 ? 0 : 1;
    }
    return 2;
}

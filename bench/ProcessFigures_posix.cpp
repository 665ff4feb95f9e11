/*
 * Reads the Linux figures from /proc: descriptors and threads as the entries of /proc/self/fd and
 * /proc/self/task, resident memory from statm, and another process's PSS from its smaps_rollup.
 */
#include "ProcessFigures.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace kxbench {
namespace {
// The entries of a /proc folder; own: entries the listing itself adds.
int entries(const char* folder, int own) {
    DIR* d = opendir(folder);
    if (!d) return -1;
    int n = 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n - own;
}
}  // namespace

ProcessFigures currentProcessFigures() {
    ProcessFigures f;
    f.openFiles = entries("/proc/self/fd", 1);  // the listing's own descriptor
    f.threads = entries("/proc/self/task", 0);
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        unsigned long size = 0, resident = 0;
        if (std::fscanf(statm, "%lu %lu", &size, &resident) == 2)
            f.residentKiB = resident * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) / 1024;
        std::fclose(statm);
    }
    return f;
}

double processMemoryKb(unsigned pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(f, line)) {
        // atof skips the spaces after the label and stops at kB, so Pss: 1234 kB gives 1234; with
        // no such line the result is 0.
        if (line.rfind("Pss:", 0) == 0) return std::atof(line.c_str() + 4);
    }
    return 0;
}

const char* processMemoryKind() { return "PSS"; }

}  // namespace kxbench

// OS-independent part of the message sink: the test log and its parser.
// The per-OS files MLMessage_posix.cpp and MLMessage_win32.cpp show messages
// and append records to the log.
#include "MLMessage.h"

#include "MLLog.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Implemented per OS: shows the message to the user.
void mlShowMessageToUser(const char* text, const char* caption, unsigned flags);
// Implemented per OS: asks the user; true for Yes.
bool mlAskUserYesNo(const char* text, const char* caption);

std::string mlFormatMessageRecord(const char* text, const char* caption) {
    const std::string c = caption ? caption : "";
    const std::string t = text ? text : "";
    std::string record = "KXMSG " + std::to_string(c.size()) + " " + std::to_string(t.size()) + "\n";
    record += c;
    record += '\n';
    record += t;
    record += '\n';
    return record;
}

void mlShowMessageEx(const char* text, const char* caption, unsigned flags) {
    // Every message box also goes to the user's log, shown or routed.
    mlLogf(mlThreadLink(), "message box [%s] %s", caption ? caption : "", text ? text : "");
    const char* log = std::getenv(KESTRIX_MESSAGE_LOG_ENV);
    if (log && *log) {
        // The user's log's append: one write, serialised between processes
        // where the system does not (Wine), never moved aside.
        mlAppendLogRecord(log, mlFormatMessageRecord(text, caption), UINT64_MAX);
        return;
    }
    mlShowMessageToUser(text ? text : "", caption ? caption : "", flags);
}

bool mlAskYesNo(const char* text, const char* caption) {
    mlLogf(mlThreadLink(), "question box [%s] %s", caption ? caption : "", text ? text : "");
    const char* log = std::getenv(KESTRIX_MESSAGE_LOG_ENV);
    if (log && *log) {
        mlAppendLogRecord(log, mlFormatMessageRecord(text, caption), UINT64_MAX);
        return false;
    }
    const bool yes = mlAskUserYesNo(text ? text : "", caption ? caption : "");
    mlLogf(mlThreadLink(), "question box answered %s", yes ? "Yes" : "No");
    return yes;
}

void mlShowMessage(const char* text, const char* caption) {
    mlShowMessageEx(text, caption, kMLMessageDefault);
}

std::vector<MLLoggedMessage> mlReadMessageLog(const std::string& path) {
    std::vector<MLLoggedMessage> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    std::string data;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    std::fclose(f);

    size_t pos = 0;
    while (pos < data.size()) {
        const size_t eol = data.find('\n', pos);
        if (eol == std::string::npos) break;
        const std::string header = data.substr(pos, eol - pos);
        unsigned long clen = 0, tlen = 0;
        char tag[8] = {0};
        if (std::sscanf(header.c_str(), "%5s %lu %lu", tag, &clen, &tlen) != 3 ||
            std::strcmp(tag, "KXMSG") != 0)
            break;
        const size_t body = eol + 1;
        if (body + clen + 1 + tlen + 1 > data.size()) break;  // truncated
        MLLoggedMessage m;
        m.first = data.substr(body, clen);
        m.second = data.substr(body + clen + 1, tlen);
        out.push_back(std::move(m));
        pos = body + clen + 1 + tlen + 1;
    }
    return out;
}

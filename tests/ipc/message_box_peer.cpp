// Shows one message box through the message sink, for ipc_message_box_test:
//   kx_message_box_peer show|warn|plain|ask <caption> <text>
//     show   mlShowMessage
//     warn   mlShowMessageEx with the warning look
//     plain  mlShowMessageEx not top-most, without owner
//     ask    mlAskYesNo
// Exit code: 20 when the message box returned, 21 when the question was
// answered Yes, 22 when No; 2 for bad arguments.
#include "MLMessage.h"

#include <cstring>

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const char* mode = argv[1];
    const char* caption = argv[2];
    const char* text = argv[3];
    if (std::strcmp(mode, "ask") == 0) return mlAskYesNo(text, caption) ? 21 : 22;
    if (std::strcmp(mode, "show") == 0) mlShowMessage(text, caption);
    else if (std::strcmp(mode, "warn") == 0) mlShowMessageEx(text, caption, kMLMessageWarningIcon);
    else if (std::strcmp(mode, "plain") == 0) mlShowMessageEx(text, caption, kMLMessageNoOwner | kMLMessageNotTopMost);
    else return 2;
    return 20;
}

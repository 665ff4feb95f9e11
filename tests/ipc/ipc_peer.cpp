// Peer program of the cross-process IPC tests (filled in below).
int main() { return 0; }

// POSIX entry of the tarrow program: one parameter, the link name or "ANALYZE".
#include "LinkNames.h"
#include "TarrowApp.h"

#ifndef KX_TARROW_VERSION
#define KX_TARROW_VERSION kx::kVersionText
#endif

int main(int argc, char** argv) { return tarrowMain(argc > 1 ? argv[1] : "", KX_TARROW_VERSION); }

// POSIX part of the editor count: there is no OLE to initialise.
#include "EditorCount.h"

namespace editor_count {

bool initialiseOle() { return false; }
void uninitialiseOle() {}

}  // namespace editor_count

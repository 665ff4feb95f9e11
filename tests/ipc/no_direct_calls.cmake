# Source rules: calls that only one file of the system may make itself.
#   RULE=message_boxes  every message box goes through the message sink
#                       (ipc/MLMessage.h): only ipc/MLMessage_win32.cpp calls
#                       MessageBox, only ipc/MLMessage_posix.cpp shows the
#                       X11 box (mlRunMessageBox, ipc/MLMessageBox.h).
#   RULE=prints         every console diagnostic of the bridge also goes to the
#                       user's log: only the log (ipc/MLLog.cpp) and the message
#                       sink's own output to standard error (the message, which
#                       it logs itself) print; everything else calls
#                       mlDiagnostic (ipc/MLLog.h).
# Fails, naming the files, when another file makes such a call.
# Run as: cmake -DROOT=<source root> -DRULE=<rule> -P no_direct_calls.cmake
if(RULE STREQUAL "message_boxes")
  set(dirs ipc protocol engine tarrow proxy testing tests vst bench)
  set(call_regex "(^|[^A-Za-z0-9_])(MessageBox(A|W|Ex|ExA|ExW|Indirect)?|mlRunMessageBox)[ \t]*\\(")
  set(allowed "ipc/MLMessage_(win32|posix)\\.cpp$|ipc/MLMessageBox(_x11\\.cpp|\\.h)$|no_direct_calls")
  set(advice "Message boxes outside the message sink (use mlShowMessage)")
elseif(RULE STREQUAL "prints")
  set(dirs ipc protocol engine tarrow proxy)
  set(call_regex "(^|[^A-Za-z0-9_])(std::)?(printf|vprintf|puts|fputs|fprintf|perror)[ \t]*\\(")
  set(allowed "ipc/MLLog\\.cpp$|ipc/MLMessage_posix\\.cpp$")
  set(advice "Console prints that bypass the user's log (use mlDiagnostic)")
else()
  message(FATAL_ERROR "no_direct_calls.cmake: unknown RULE '${RULE}' (message_boxes or prints)")
endif()

set(found "")
foreach(dir ${dirs})
  file(GLOB_RECURSE files "${ROOT}/${dir}/*.cpp" "${ROOT}/${dir}/*.h" "${ROOT}/${dir}/*.c")
  foreach(f ${files})
    if(f MATCHES "${allowed}")
      continue()
    endif()
    file(STRINGS "${f}" hits REGEX "${call_regex}")
    if(hits)
      list(APPEND found "${f}: ${hits}")
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "${advice}:\n${found}")
endif()
message(STATUS "no direct ${RULE} calls")

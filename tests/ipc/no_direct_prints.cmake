# Every console diagnostic of the bridge also goes to the user's log: fails when
# a source file of the bridge prints to the console itself instead of calling
# mlDiagnostic (ipc/MLLog.h). The message sink's own output to standard error
# is the message, which it logs itself.
# Run as: cmake -DROOT=<source root> -P no_direct_prints.cmake
set(found "")
foreach(dir ipc protocol engine tarrow proxy)
  file(GLOB_RECURSE files "${ROOT}/${dir}/*.cpp" "${ROOT}/${dir}/*.h")
  foreach(f ${files})
    if(f MATCHES "ipc/MLLog\\.cpp$" OR f MATCHES "ipc/MLMessage_posix\\.cpp$")
      continue()
    endif()
    file(STRINGS "${f}" hits REGEX "(^|[^A-Za-z0-9_])(std::)?(printf|vprintf|puts|fputs|fprintf|perror)[ \t]*\\(")
    if(hits)
      list(APPEND found "${f}: ${hits}")
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "Console prints that bypass the user's log (use mlDiagnostic):\n${found}")
endif()
message(STATUS "no direct console prints")

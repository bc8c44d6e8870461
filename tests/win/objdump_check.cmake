# What `objdump -p` tells about one Windows plug-in file: a PE DLL for the
# machine given (i386: 32-bit x86, PE32; x86-64: PE32+) whose only export is
# `main`, with a resource directory, and which needs no DLL beyond those every
# Windows system has.
# Usage: cmake -DOBJDUMP=i686-w64-mingw32-objdump -DMACHINE=i386 -DFILE=Corvane.aex -P objdump_check.cmake
cmake_minimum_required(VERSION 3.22)
execute_process(COMMAND ${OBJDUMP} -p ${FILE} OUTPUT_VARIABLE dump ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${FILE} failed: ${err}")
endif()

set(failures "")
function(expect regex what)
  if(NOT dump MATCHES "${regex}")
    set(failures "${failures}\n  ${what}" PARENT_SCOPE)
  endif()
endfunction()

if(MACHINE STREQUAL "x86-64")
  expect("file format pei-x86-64" "file format pei-x86-64 (64-bit x86 PE)")
  expect("\nMagic[ \t]+020b[ \t]+\\(PE32\\+\\)" "optional header magic 020b (PE32+)")
  set(kind "PE32+ x86-64")
elseif(MACHINE STREQUAL "i386")
  expect("file format pei-i386" "file format pei-i386 (32-bit x86 PE)")
  expect("\nMagic[ \t]+010b[ \t]+\\(PE32\\)" "optional header magic 010b (PE32)")
  set(kind "PE32 i386")
else()
  message(FATAL_ERROR "MACHINE must be i386 or x86-64, not '${MACHINE}'")
endif()
expect("\n[ \t]+DLL\n" "the DLL characteristic")
expect("\nEntry 2 0*[1-9a-f][0-9a-f]* 0*[1-9a-f][0-9a-f]* Resource Directory" "a non-empty resource directory")

# The export name table: every line of the block after its heading.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)*" names "${dump}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" exports "${names}")
if(NOT exports MATCHES "^\\[ +0\\] main$")
  string(APPEND failures "\n  exactly one export, main (found: ${exports})")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
foreach(import IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${import}")
  string(TOLOWER "${dll}" dll)
  if(NOT dll MATCHES "^(kernel32|user32|msvcrt)\\.dll$")
    string(APPEND failures "\n  no import from ${dll} (only kernel32, user32, msvcrt)")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${FILE}:${failures}")
endif()
string(REPLACE "DLL Name: " "" imports "${imports}")
message(STATUS "${FILE}: ${kind} DLL, export main only, resource directory present, imports ${imports}")

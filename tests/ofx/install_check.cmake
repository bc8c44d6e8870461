# Installs the build into a scratch DESTDIR and requires each OpenFX bundle in
# the standard folder with its binary where hosts look for it.
# Usage: cmake -DBUILD=build -DDEST=scratch -DFOLDER=/usr/OFX/Plugins -DARCH=Linux-x86-64 -P install_check.cmake
cmake_minimum_required(VERSION 3.22)
file(REMOVE_RECURSE ${DEST})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${DEST} ${CMAKE_COMMAND} --install ${BUILD}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${err}")
endif()
foreach(effect Corvane Mottlex Evenwall)
  set(binary ${DEST}${FOLDER}/${effect}.ofx.bundle/Contents/${ARCH}/${effect}.ofx)
  if(NOT EXISTS ${binary})
    message(FATAL_ERROR "not installed: ${binary}")
  endif()
endforeach()
file(REMOVE_RECURSE ${DEST})
message(STATUS "the bundles install into ${FOLDER}")

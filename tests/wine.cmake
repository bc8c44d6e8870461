# fxcheck and the record layout in the native build, and, when
# FX_WIN32_BUILD_DIR or FX_WIN64_BUILD_DIR names a Windows build of this tree
# (configured with cmake/i686-w64-mingw32.cmake or cmake/x86_64-w64-mingw32.cmake
# and built), the tests of its plug-in files: the Windows test program under
# wine (64-bit wine for the 64-bit build), fxcheck natively and under wine with
# identical output, the row-path tests, the record layout, and the objdump facts.
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/crosscheck ${CMAKE_CURRENT_BINARY_DIR}/crosscheck)
add_dependencies(fxcheck Corvane Mottlex Evenwall)

set(FX_CHECK_EFFECTS Corvane Mottlex Evenwall)
set(FX_NATIVE_PLUGINS "")
foreach(effect IN LISTS FX_CHECK_EFFECTS)
  list(APPEND FX_NATIVE_PLUGINS ${FX_PLUGIN_DIR}/${effect}.so)
endforeach()
add_test(NAME fxcheck.native COMMAND fxcheck ${FX_NATIVE_PLUGINS})
set_tests_properties(fxcheck.native PROPERTIES TIMEOUT 120)

# The host's published record layout, read when the test runs.
set(FX_HOST_ABI_TABLES ${CMAKE_SOURCE_DIR}/../shared/host-abi.tsv /work/shared/host-abi.tsv)
set(FX_LAYOUT_COMPARE ${CMAKE_CURRENT_LIST_DIR}/crosscheck/layout_compare.cmake)
add_test(NAME layout.native COMMAND ${CMAKE_COMMAND} -DPROBE=$<TARGET_FILE:record_layout> -DCOLUMN=x64
  "-DTABLES=${FX_HOST_ABI_TABLES}" -P ${FX_LAYOUT_COMPARE})
set_tests_properties(layout.native PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:")
set(FX_HOST_ABI_FOUND OFF)
foreach(table IN LISTS FX_HOST_ABI_TABLES)
  if(EXISTS ${table})
    set(FX_HOST_ABI_FOUND ON)
  endif()
endforeach()
if(NOT FX_HOST_ABI_FOUND)
  message(STATUS "host-abi.tsv not found (${FX_HOST_ABI_TABLES}): the layout tests will be skipped")
endif()

set(FX_WIN32_BUILD_DIR "" CACHE PATH "A built 32-bit Windows build of this tree, for the tests under wine")
set(FX_WIN64_BUILD_DIR "" CACHE PATH "A built 64-bit Windows build of this tree, for the tests under 64-bit wine")

# fx_add_windows_tests(PREFIX BUILD_DIR WINE WINEARCH OBJDUMP MACHINE COLUMN):
# the tests of one Windows build, named PREFIX.* (and objdump.COLUMN.*), in a
# wine prefix of their own; WINEARCH "" leaves wine its default.
function(fx_add_windows_tests prefix build_dir wine winearch objdump machine column)
  set(bin ${build_dir}/bin)
  set(windows_plugins "")
  foreach(effect IN LISTS FX_CHECK_EFFECTS)
    list(APPEND windows_plugins ${bin}/plugins/${effect}.aex)
  endforeach()

  # mscoree and mshtml are switched off so that wine does not offer to install
  # Mono and Gecko. Making the prefix takes a while, so the first test does it.
  set(environment "WINEPREFIX=${CMAKE_BINARY_DIR}/${prefix}prefix" "WINEDEBUG=-all"
    "WINEDLLOVERRIDES=mscoree,mshtml=")
  if(winearch)
    list(APPEND environment "WINEARCH=${winearch}")
  endif()
  add_test(NAME ${prefix}.prefix COMMAND ${wine} wineboot --init)
  set_tests_properties(${prefix}.prefix PROPERTIES FIXTURES_SETUP ${prefix} TIMEOUT 300
    ENVIRONMENT "${environment}")

  add_test(NAME ${prefix}.plugin_win_test COMMAND ${wine} ${bin}/plugin_win_test.exe ${bin}/plugins)
  add_test(NAME ${prefix}.fxcheck_matches_native COMMAND ${CMAKE_COMMAND}
    -DNATIVE=$<TARGET_FILE:fxcheck> "-DNATIVE_PLUGINS=${FX_NATIVE_PLUGINS}"
    -DWINE=${wine} -DWINDOWS=${bin}/fxcheck.exe "-DWINDOWS_PLUGINS=${windows_plugins}"
    -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/crosscheck/compare.cmake)
  add_test(NAME ${prefix}.fx_win_tests COMMAND ${wine} ${bin}/fx_win_tests.exe)
  add_test(NAME ${prefix}.layout COMMAND ${CMAKE_COMMAND} -DRUNNER=${wine} -DPROBE=${bin}/record_layout.exe
    -DCOLUMN=${column} "-DTABLES=${FX_HOST_ABI_TABLES}" -P ${FX_LAYOUT_COMPARE})
  set_tests_properties(${prefix}.plugin_win_test ${prefix}.fxcheck_matches_native ${prefix}.fx_win_tests
    ${prefix}.layout PROPERTIES FIXTURES_REQUIRED ${prefix} TIMEOUT 300 ENVIRONMENT "${environment}")
  set_tests_properties(${prefix}.layout PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:")

  foreach(effect IN LISTS FX_CHECK_EFFECTS)
    add_test(NAME objdump.${column}.${effect} COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${objdump}
      -DMACHINE=${machine} -DFILE=${bin}/plugins/${effect}.aex
      -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/win/objdump_check.cmake)
  endforeach()
endfunction()

if(FX_WIN32_BUILD_DIR)
  find_program(FX_WINE wine REQUIRED)
  find_program(FX_MINGW_OBJDUMP i686-w64-mingw32-objdump REQUIRED)
  fx_add_windows_tests(wine ${FX_WIN32_BUILD_DIR} ${FX_WINE} "" ${FX_MINGW_OBJDUMP} i386 win32)
  # fx_tests also reads the property resources out of the .aex files.
  add_compile_definitions(FX_WIN32_PLUGIN_DIR="${FX_WIN32_BUILD_DIR}/bin/plugins")
endif()

if(FX_WIN64_BUILD_DIR)
  find_program(FX_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH REQUIRED)
  find_program(FX_MINGW64_OBJDUMP x86_64-w64-mingw32-objdump REQUIRED)
  fx_add_windows_tests(wine64 ${FX_WIN64_BUILD_DIR} ${FX_WINE64} win64 ${FX_MINGW64_OBJDUMP} x86-64 x64)
  add_compile_definitions(FX_WIN64_PLUGIN_DIR="${FX_WIN64_BUILD_DIR}/bin/plugins")
endif()

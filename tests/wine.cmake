# fxcheck in the native build, and, when FX_WIN32_BUILD_DIR names a Windows
# build of this tree (configured with cmake/i686-w64-mingw32.cmake and built),
# the tests of its plug-in files: the Windows test program under wine, fxcheck
# natively and under wine with identical output, and the objdump facts.
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/crosscheck ${CMAKE_CURRENT_BINARY_DIR}/crosscheck)
add_dependencies(fxcheck Corvane Mottlex Evenwall)

set(FX_CHECK_EFFECTS Corvane Mottlex Evenwall)
set(FX_NATIVE_PLUGINS "")
foreach(effect IN LISTS FX_CHECK_EFFECTS)
  list(APPEND FX_NATIVE_PLUGINS ${FX_PLUGIN_DIR}/${effect}.so)
endforeach()
add_test(NAME fxcheck.native COMMAND fxcheck ${FX_NATIVE_PLUGINS})
set_tests_properties(fxcheck.native PROPERTIES TIMEOUT 120)

set(FX_WIN32_BUILD_DIR "" CACHE PATH "A built Windows build of this tree, for the tests under wine")
if(NOT FX_WIN32_BUILD_DIR)
  return()
endif()

find_program(FX_WINE wine REQUIRED)
find_program(FX_MINGW_OBJDUMP i686-w64-mingw32-objdump REQUIRED)
set(FX_WIN32_BIN ${FX_WIN32_BUILD_DIR}/bin)
set(FX_WINDOWS_PLUGINS "")
foreach(effect IN LISTS FX_CHECK_EFFECTS)
  list(APPEND FX_WINDOWS_PLUGINS ${FX_WIN32_BIN}/plugins/${effect}.aex)
endforeach()
# fx_tests also reads the property resources out of the .aex files.
add_compile_definitions(FX_WIN32_PLUGIN_DIR="${FX_WIN32_BIN}/plugins")

# One prefix of our own, made by the first test; making it takes a while.
# mscoree and mshtml are switched off so that wine does not offer to install
# Mono and Gecko.
set(FX_WINE_ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix" "WINEDEBUG=-all"
  "WINEDLLOVERRIDES=mscoree,mshtml=")
add_test(NAME wine.prefix COMMAND ${FX_WINE} wineboot --init)
set_tests_properties(wine.prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 300
  ENVIRONMENT "${FX_WINE_ENVIRONMENT}")

add_test(NAME wine.plugin_win_test COMMAND ${FX_WINE} ${FX_WIN32_BIN}/plugin_win_test.exe ${FX_WIN32_BIN}/plugins)
add_test(NAME wine.fxcheck_matches_native COMMAND ${CMAKE_COMMAND}
  -DNATIVE=$<TARGET_FILE:fxcheck> "-DNATIVE_PLUGINS=${FX_NATIVE_PLUGINS}"
  -DWINE=${FX_WINE} -DWINDOWS=${FX_WIN32_BIN}/fxcheck.exe "-DWINDOWS_PLUGINS=${FX_WINDOWS_PLUGINS}"
  -P ${CMAKE_CURRENT_LIST_DIR}/crosscheck/compare.cmake)
add_test(NAME wine.fx_win_tests COMMAND ${FX_WINE} ${FX_WIN32_BIN}/fx_win_tests.exe)
set_tests_properties(wine.plugin_win_test wine.fxcheck_matches_native wine.fx_win_tests PROPERTIES
  FIXTURES_REQUIRED wine TIMEOUT 300 ENVIRONMENT "${FX_WINE_ENVIRONMENT}")

foreach(effect IN LISTS FX_CHECK_EFFECTS)
  add_test(NAME objdump.${effect} COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${FX_MINGW_OBJDUMP}
    -DFILE=${FX_WIN32_BIN}/plugins/${effect}.aex -P ${CMAKE_CURRENT_LIST_DIR}/win/objdump_check.cmake)
endforeach()

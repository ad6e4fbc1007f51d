# Windows build: both plugin DLLs, the Windows unit tests, the test hosts and the simulated game.
enable_language(ASM)
enable_language(RC)

# CodeView debug information in every object, for the PDBs that lld writes beside the DLLs.
# Its file names do not depend on where the tree was checked out: sources as the tree spells them
# (rules/Caps.cpp), headers where Debian installs them (not through this build folder's links),
# and "." as the compile's folder; lld roots the relative names at TALVANE_PDB_SOURCE_ROOT.
set(TALVANE_DEBUG_MAPS ${CMAKE_SOURCE_DIR}/= ${TALVANE_DEPS_INCLUDE}=/usr/include ${TALVANE_MINGW_LINKS})
list(TRANSFORM TALVANE_DEBUG_MAPS PREPEND -fdebug-prefix-map=)
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX,ASM>:-g;-gcodeview;-ffile-compilation-dir=.;${TALVANE_DEBUG_MAPS}>")
set(TALVANE_PDB_SOURCE_ROOT C:/Talvane)
# clang 14 also keeps each compile's command line in the PDB, and lld its own: every compile and
# link runs with the tree's and this build's folders spelled relative to the folder it runs in,
# so that the DLLs and PDBs have the same bytes whatever folder the tree was checked out in.
set(TALVANE_RELATIVE_PATHS ${CMAKE_SOURCE_DIR}/cmake/relative-paths.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
# The include folders go on the command line, where it can rewrite them, not into response files.
foreach(lang C CXX ASM)
  set(CMAKE_${lang}_COMPILER_LAUNCHER ${TALVANE_RELATIVE_PATHS})
  set(CMAKE_${lang}_USE_RESPONSE_FILE_FOR_INCLUDES OFF)
  set(CMAKE_${lang}_LINKER_LAUNCHER ${TALVANE_RELATIVE_PATHS})
endforeach()
# The link searches the MinGW-w64 and GCC run-time folders themselves, so that lld records their
# real names: the sysroot of links serves the compiler's header search only.
add_link_options(--sysroot=${TALVANE_MINGW_ROOT} -B${TALVANE_MINGW_GCC_DIR} -L${TALVANE_MINGW_GCC_DIR})

# std::string's code compiled here, with unwind tables that reach the DLL (see the header).
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${CMAKE_SOURCE_DIR}/cmake/string-code-here.h>")

# Plugins load into a player's game with nothing beside them: no MinGW run-time DLLs.
set(TALVANE_STATIC_LINK -static -static-libgcc -static-libstdc++)

file(GLOB TALVANE_WINDOWS_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/common/*_win.cpp
  ${CMAKE_SOURCE_DIR}/config/*_win.cpp
  ${CMAKE_SOURCE_DIR}/address/*_win.cpp
  ${CMAKE_SOURCE_DIR}/skse64_common/*.cpp
  ${CMAKE_SOURCE_DIR}/startup/*.cpp)
list(APPEND TALVANE_WINDOWS_SOURCES ${CMAKE_SOURCE_DIR}/Hook_Skill.cpp)
# The library entry point and the exports go into the DLLs only; everything else is also a
# static library that the Windows tests link.
list(FILTER TALVANE_WINDOWS_SOURCES EXCLUDE REGEX "startup/Exports\\.cpp$")
# The free-space search is platform-free and comes with the core.
list(REMOVE_ITEM TALVANE_WINDOWS_SOURCES ${CMAKE_SOURCE_DIR}/skse64_common/FreeSpace.cpp)
# The configuration's own file steps belong to the platform-free core that calls them.
set(TALVANE_CONFIG_WIN_SOURCES ${CMAKE_SOURCE_DIR}/config/ConfigFiles_win.cpp)
list(REMOVE_ITEM TALVANE_WINDOWS_SOURCES ${TALVANE_CONFIG_WIN_SOURCES})

set(TALVANE_WIN_LIBS shell32 shlwapi version user32 kernel32)

# The Wine test fixture: one private prefix and one persistent wineserver per test run.
set(TALVANE_WINE_ROOT ${CMAKE_BINARY_DIR}/wine)
add_test(NAME wine_start COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-server.sh start)
add_test(NAME wine_stop COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-server.sh stop)
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine ENVIRONMENT TALVANE_WINE_ROOT=${TALVANE_WINE_ROOT})
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT TALVANE_WINE_ROOT=${TALVANE_WINE_ROOT})

# Registers a test that runs under Wine. Tests that load a plugin write into the prefix's
# Documents folder, so they take the "documents" lock unless NO_DOCUMENTS is given.
function(talvane_wine_test name)
  cmake_parse_arguments(T "NO_DOCUMENTS" "WORKING_DIRECTORY" "COMMAND" ${ARGN})
  if(NOT T_WORKING_DIRECTORY)
    set(T_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  add_test(NAME ${name} COMMAND ${T_COMMAND} WORKING_DIRECTORY ${T_WORKING_DIRECTORY})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine
    ENVIRONMENT "TALVANE_WINE_ROOT=${TALVANE_WINE_ROOT};TALVANE_WINE_RUN=${CMAKE_SOURCE_DIR}/scripts/wine-run.sh")
  if(NOT T_NO_DOCUMENTS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK documents)
  endif()
endfunction()

set(TALVANE_PLUGIN_DIR ${CMAKE_BINARY_DIR}/plugins)
file(RELATIVE_PATH plugin_dir ${CMAKE_CURRENT_BINARY_DIR} ${TALVANE_PLUGIN_DIR})
foreach(variant ${TALVANE_VARIANTS})
  string(TOLOWER ${variant} lower)
  talvane_core(${lower}_core ${variant} ${TALVANE_CONFIG_WIN_SOURCES})

  # Each runtime's address table and patch list is a file of its own.
  add_library(${lower}_plugin STATIC ${TALVANE_WINDOWS_SOURCES} ${CMAKE_SOURCE_DIR}/Hook_Skill_${variant}.cpp)
  target_link_libraries(${lower}_plugin PUBLIC ${lower}_core ${TALVANE_WIN_LIBS})
  target_compile_options(${lower}_plugin PRIVATE ${TALVANE_WARNINGS})

  # The version resource, written from the project's version.
  set(TALVANE_VARIANT ${variant})
  set(TALVANE_DESCRIPTION
      "Talvane skill and level-up rules, SKSE64 plugin for Skyrim SE game runtime ${TALVANE_RUNTIME_${variant}}")
  configure_file(${CMAKE_SOURCE_DIR}/startup/version.rc.in ${CMAKE_BINARY_DIR}/version/${variant}.rc @ONLY)
  target_compile_definitions(${lower}_plugin PRIVATE TALVANE_VERSION="${PROJECT_VERSION}")

  add_library(${variant} SHARED ${CMAKE_SOURCE_DIR}/startup/Exports.cpp ${CMAKE_BINARY_DIR}/version/${variant}.rc)
  set_target_properties(${variant} PROPERTIES PREFIX "" OUTPUT_NAME ${variant}
    RUNTIME_OUTPUT_DIRECTORY ${TALVANE_PLUGIN_DIR})
  target_compile_options(${variant} PRIVATE ${TALVANE_WARNINGS})
  target_link_libraries(${variant} PRIVATE ${lower}_plugin)
  # The symbols go into a PDB beside the DLL, which crash-log tools read through the DLL's debug
  # directory; that directory names the PDB without the build machine's path. The DLL itself
  # carries neither symbol table nor DWARF: a player needs none, and the file is a third the size.
  # lld records its command line in the PDB: the PDB and the map are named relative to the folder
  # it runs in, and that folder is recorded as TALVANE_PDB_SOURCE_ROOT.
  target_link_options(${variant} PRIVATE ${TALVANE_STATIC_LINK} -Wl,--no-undefined
    -Wl,--pdb=${plugin_dir}/${variant}.pdb -Wl,-Xlink=-pdbaltpath:%_PDB% -Wl,-Xlink=-Brepro
    -Wl,-Xlink=-pdbsourcepath:${TALVANE_PDB_SOURCE_ROOT} -Wl,-Map=${plugin_dir}/${variant}.map)
  add_custom_command(TARGET ${variant} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --strip-all $<TARGET_FILE:${variant}>
    VERBATIM)
  # The script extender's own export walk needs a name-ordinal table that is the identity.
  add_custom_command(TARGET ${variant} POST_BUILD
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/identity-exports.sh $<TARGET_FILE:${variant}>)
endforeach()

# The installer of the release archive, written from the project's version; make lays out the
# archive from these and the files in dist/ (scripts/make-release.sh).
set(TALVANE_RELEASE_DIR ${CMAKE_BINARY_DIR}/release)
foreach(xml info ModuleConfig)
  configure_file(${CMAKE_SOURCE_DIR}/release/fomod/${xml}.xml.in ${TALVANE_RELEASE_DIR}/fomod/${xml}.xml @ONLY)
endforeach()
file(CONFIGURE OUTPUT ${TALVANE_RELEASE_DIR}/version CONTENT "@PROJECT_VERSION@\n" @ONLY)

# GoogleTest from the Debian sources, built with the cross compiler.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

add_subdirectory(tests/windows)
add_subdirectory(bench)
add_subdirectory(tools)
if(EXISTS ${CMAKE_SOURCE_DIR}/sim/CMakeLists.txt)
  add_subdirectory(sim)
endif()
if(TARGET sim15 AND TARGET sim_rt16)
  # Each runtime's simulated game and plugin, for the end-to-end tests: TALVANE_E2E_GAME_15, ...
  set(TALVANE_E2E_GAME_15 $<TARGET_FILE:sim15>)
  set(TALVANE_E2E_PLUGIN_15 $<TARGET_FILE:Talvane>)
  set(TALVANE_E2E_GAME_16 $<TARGET_FILE:sim_rt16>)
  set(TALVANE_E2E_PLUGIN_16 $<TARGET_FILE:TalvaneAE>)
  add_subdirectory(tests/config_e2e)
  add_subdirectory(tests/folders_e2e)
endif()

# Installs the build into a fresh prefix and checks the tree: the tool, which runs, and its
# manual page.   cmake -DBUILD_DIR=... -DPREFIX=... -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${installed}")
endif()
foreach(file bin/mapup6 share/man/man1/mapup6.1)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
execute_process(COMMAND "${PREFIX}/bin/mapup6" OUTPUT_VARIABLE usage RESULT_VARIABLE code)
if(NOT code EQUAL 0 OR NOT usage MATCHES "Usage:\n  MAPUP6 map1 map2")
  message(FATAL_ERROR "the installed tool did not show its usage: ${code} ${usage}")
endif()

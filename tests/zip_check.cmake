# Makes the Windows zip and checks what a user who unpacks it finds: the tool, which runs, a
# README.txt with the Windows examples, and the manual as plain text, all of the project's
# version, with the CR LF line ends of the host's viewers, and nothing else.
#   cmake -DBUILD_DIR=... -DVERSION=... -DCPACK=... -DEMULATOR=... -P zip_check.cmake
set(out "${BUILD_DIR}/zip-check")
file(REMOVE_RECURSE "${out}")
execute_process(COMMAND "${CPACK}" -G ZIP -B "${out}" WORKING_DIRECTORY "${BUILD_DIR}"
                RESULT_VARIABLE packed OUTPUT_QUIET)
set(top "mapup6-${VERSION}-win64")
if(NOT packed EQUAL 0 OR NOT EXISTS "${out}/${top}.zip")
  message(FATAL_ERROR "cpack made no ${top}.zip: ${packed}")
endif()
file(ARCHIVE_EXTRACT INPUT "${out}/${top}.zip" DESTINATION "${out}/unpacked")
file(GLOB_RECURSE files RELATIVE "${out}/unpacked" "${out}/unpacked/*")
list(SORT files)
set(expected "${top}/README.txt;${top}/mapup6.exe;${top}/mapup6.txt")
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "the zip holds ${files}, not ${expected}")
endif()
set(dir "${out}/unpacked/${top}")

# Each text holds what it must say, and nothing that only a manual-page reader understands.
function(check_text name)
  file(READ "${dir}/${name}" text)
  # A justified line widens its spaces, and a phrase may wrap: compared with single spaces.
  string(REGEX REPLACE "[ \n]+" " " words "${text}")
  foreach(want IN LISTS ARGN)
    string(FIND "${words}" "${want}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${name} does not say: ${want}")
    endif()
  endforeach()
  # file(READ) drops every CR: the bytes it dropped must be one for each line end.
  file(SIZE "${dir}/${name}" size)
  string(LENGTH "${text}" length)
  string(REGEX MATCHALL "\n" lineEnds "${text}")
  list(LENGTH lineEnds lines)
  math(EXPR crs "${size} - ${length}")
  string(ASCII 8 backspace)  # what overstruck bold and underlining are made of
  string(FIND "${text}" "${backspace}" overstruck)
  if(NOT crs EQUAL lines OR NOT overstruck EQUAL -1 OR text MATCHES "\n\\.[A-Za-z]|\\\\f")
    message(FATAL_ERROR "${name}: ${lines} lines, ${crs} CRs, or manual-page markup: ${text}")
  endif()
endfunction()
check_text(README.txt "mapup6 ${VERSION}" "mapup6 *.map" "mapup6 maps\\*.*" "Drop maps"
           "chcp 65001" "mapup6.txt")
check_text(mapup6.txt "mapup6 ${VERSION}" "SYNOPSIS" "EXAMPLES" "chcp 65001"
           "Press Enter to close this window." "mapup6 maps\\*.*" "/help")

execute_process(COMMAND ${EMULATOR} "${dir}/mapup6.exe" --version OUTPUT_VARIABLE version
                RESULT_VARIABLE code)
if(NOT code EQUAL 0 OR NOT version MATCHES "\nVorhal Map 6 Converter ${VERSION}\r?\n$")
  message(FATAL_ERROR "the tool in the zip did not show version ${VERSION}: ${code} ${version}")
endif()

# Makes a text file that every Windows viewer shows as it is: ASCII with CR LF line ends. A
# manual page (MAN set) is first rendered as plain text, without bold, underlining or
# overstriking.
#   cmake -DIN=... -DOUT=... [-DMAN=ON -DGROFF=...] -P windows_text.cmake
if(MAN)
  execute_process(COMMAND "${GROFF}" -man -Tascii -P-c -P-b -P-u -P-o -rLL=78n "${IN}"
                  OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE rendered)
  if(NOT rendered EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "${IN} did not render: ${rendered} ${warnings}")
  endif()
else()
  file(READ "${IN}" text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")

# Renders one manual page the way man(1) shows it and fails on any warning.
#   cmake -DPAGE=<file.1> -P check_manpage.cmake
# groff with -ww reports every class of warning (unknown macros or escapes,
# lines that cannot be broken or filled, ...). When man(1) is present, the
# page is also rendered through `man -l`, which runs any preprocessor the
# page asks for. Without groff the check prints a line that ctest treats as a
# skip.
if(NOT PAGE OR NOT EXISTS "${PAGE}")
  message(FATAL_ERROR "no manual page given: -DPAGE=<file>")
endif()

find_program(GROFF groff)
if(NOT GROFF)
  message("SKIPPED: groff is not installed")
  return()
endif()

function(render)
  execute_process(COMMAND ${ARGN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT err STREQUAL "")
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command} exited with ${status}:\n${err}")
  endif()
  set(rendered "${out}" PARENT_SCOPE)
endfunction()

render(${GROFF} -man -ww -z -Tutf8 "${PAGE}")

find_program(MAN man)
if(MAN)
  set(ENV{MANWIDTH} 80)
  set(ENV{MANPAGER} cat)
  set(ENV{PAGER} cat)
  render(${MAN} --warnings=w -l "${PAGE}")
  if(rendered STREQUAL "")
    message(FATAL_ERROR "man -l ${PAGE} rendered nothing")
  endif()
endif()

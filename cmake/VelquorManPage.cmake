# Writes plant-logger's manual page from its own --help, so that the two never differ: help2man
# turns `plant-logger --help` and `--version` into the page, and each mode's --help (replay,
# generate, verify) follows as a section of its own, word for word. Run as a script at build
# time:
#   cmake -DPROGRAM=plant-logger -DHELP2MAN=help2man -DOUTPUT=plant-logger.1 -P VelquorManPage.cmake
foreach(variable PROGRAM HELP2MAN OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "VelquorManPage.cmake needs -D${variable}=...")
  endif()
endforeach()

function(help_of out)
  execute_process(COMMAND ${PROGRAM} ${ARGN} --help RESULT_VARIABLE result
    OUTPUT_VARIABLE text ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${ARGN} --help failed (${result}): ${error}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The page's one-line description is the first line of --help, after the program's name.
help_of(help)
if(NOT help MATCHES "^[^:\n]+: ([^\n]+)\\.\n")
  message(FATAL_ERROR "${PROGRAM} --help does not begin with 'NAME: what it does.'")
endif()
set(description "${CMAKE_MATCH_1}")

# The synopsis: every line of --help's usage, one a line (help2man itself takes only the first).
string(REGEX MATCH "\nUsage: ([^\n]+(\n +[^\n]+)*)\n" usage "${help}")
if(NOT CMAKE_MATCH_1)
  message(FATAL_ERROR "${PROGRAM} --help holds no 'Usage:' lines")
endif()
string(REGEX REPLACE "\n +" "\n.br\n" synopsis "${CMAKE_MATCH_1}")
string(REPLACE "-" "\\-" synopsis "${synopsis}")
set(include_text "[SYNOPSIS]\n${synopsis}\n\n")

# Each mode's help as preformatted text: roff reads a backslash as an escape and a line that
# begins with a dot or an apostrophe as a request, so both are escaped.
foreach(mode replay generate verify)
  help_of(mode_help ${mode})
  string(REPLACE "\\" "\\e" mode_help "${mode_help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" mode_help "${mode_help}")
  string(TOUPPER "${mode}" title)
  string(APPEND include_text "[${title} MODE]\n.nf\n${mode_help}.fi\n\n")
endforeach()
get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
set(include_file "${output_dir}/plant-logger-modes.h2m")
file(WRITE "${include_file}" "${include_text}")

execute_process(COMMAND ${HELP2MAN} --no-info --section=1 "--name=${description}"
    "--include=${include_file}" "--output=${OUTPUT}.new" ${PROGRAM}
  RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "help2man failed (${result}): ${error}")
endif()
file(RENAME "${OUTPUT}.new" "${OUTPUT}")

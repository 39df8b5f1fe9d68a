# Writes plant-logger's manual page from its own --help, so that the two never differ: help2man
# turns `plant-logger --help` and `--version` into the page, and each mode's --help (replay,
# generate, verify) into a section of its own, word for word. Run as a script at build time:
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

# Splits a --help text into what a manual page makes of it: USAGE its usage lines (the first
# after "Usage:", the others indented below it), DESCRIPTION what the first line "NAME: what it
# does." says (else a first paragraph of one sentence, else the first sentence of the text), and
# TEXT the rest rearranged for help2man.
# help2man takes its DESCRIPTION from the text before the options and puts all that follows them
# into OPTIONS, while --help gives its lists first (a heading such as "Options:" over indented
# lines) and its prose after them: TEXT is the prose paragraphs first, then "Options:" and the
# lists, each in --help's own order and words.
function(split_help help usage_out description_out text_out)
  string(REGEX MATCH "(^|\n)Usage: ([^\n]+(\n +[^\n]+)*)\n" usage "${help}")
  if(NOT CMAKE_MATCH_2)
    message(FATAL_ERROR "a --help of ${PROGRAM} holds no 'Usage:' lines:\n${help}")
  endif()
  set(${usage_out} "${CMAKE_MATCH_2}" PARENT_SCOPE)
  string(REPLACE "${usage}" "\n" body "${help}")
  if(body MATCHES "^[^:\n ]+: ([^\n]+)\\.\n")
    set(description "${CMAKE_MATCH_1}")
    string(FIND "${body}" "\n" first_end)
    math(EXPR first_end "${first_end} + 1")
    string(SUBSTRING "${body}" ${first_end} -1 body)
  elseif(body MATCHES "^\n*([^\n]+)\\.\n\n")
    # A first paragraph of one sentence alone says it.
    set(description "${CMAKE_MATCH_1}")
    string(LENGTH "${CMAKE_MATCH_0}" first_end)
    string(SUBSTRING "${body}" ${first_end} -1 body)
  elseif(body MATCHES "^\n*([^.\n]+)\\.")
    set(description "${CMAKE_MATCH_1}")
  else()
    message(FATAL_ERROR "a --help of ${PROGRAM} says in no sentence what it does:\n${help}")
  endif()
  set(${description_out} "${description}" PARENT_SCOPE)

  set(prose "")
  set(lists "")
  # (string(REGEX REPLACE) takes "^" for the start of what is left after each match, so leading
  # line ends are taken off paragraph by paragraph.)
  string(REGEX REPLACE "\n\n+" "\n\n" body "${body}")
  while(NOT body STREQUAL "")
    string(FIND "${body}" "\n\n" end)
    if(end EQUAL -1)
      set(paragraph "${body}")
      set(body "")
    else()
      string(SUBSTRING "${body}" 0 ${end} paragraph)
      math(EXPR rest "${end} + 2")
      string(SUBSTRING "${body}" ${rest} -1 body)
    endif()
    string(STRIP "${paragraph}" stripped)
    if(stripped STREQUAL "")
      continue()
    endif()
    string(REGEX REPLACE "^\n+" "" paragraph "${paragraph}")
    if(paragraph MATCHES "^ " OR paragraph MATCHES "^[^\n]+:\n ")
      string(APPEND lists "${paragraph}\n\n")
    else()
      string(APPEND prose "${paragraph}\n\n")
    endif()
  endwhile()
  if(NOT lists MATCHES "^Options:")
    set(lists "Options:\n${lists}")
  endif()
  set(${text_out} "${prose}${lists}" PARENT_SCOPE)
endfunction()

# Runs help2man over TEXT as the --help of PROGRAM: help2man runs a program, here a stand-in of
# PROGRAM's name in a folder of NAME's that prints TEXT for --help and passes everything else
# (--version) to PROGRAM itself. ARGN: help2man's further options.
get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
get_filename_component(program_name "${PROGRAM}" NAME)
function(run_help2man name text output)
  set(folder "${output_dir}/man-page-help/${name}")
  file(MAKE_DIRECTORY "${folder}")
  file(WRITE "${folder}/help.txt" "${text}")
  file(WRITE "${folder}/${program_name}" "#!/bin/sh
if [ \"$1\" = --help ]; then exec cat '${folder}/help.txt'; fi
exec '${PROGRAM}' \"$@\"
")
  file(CHMOD "${folder}/${program_name}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  execute_process(COMMAND ${HELP2MAN} --no-info --section=1 ${ARGN} "--output=${output}"
      "${folder}/${program_name}"
    RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "help2man failed (${result}): ${error}")
  endif()
endfunction()

function(roff_escape text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

help_of(help)
split_help("${help}" usage description text)
# The usage lines go to SYNOPSIS, every one of them (help2man itself takes only the first and
# those that begin with "or:", and leaves the rest to DESCRIPTION).
roff_escape("${usage}" synopsis)
string(REGEX REPLACE "\n +" "\n.br\n" synopsis "${synopsis}")
set(include_text "[SYNOPSIS]\n${synopsis}\n\n")
# The text holds long words without a break (JSON keys, CSV headers, file names): lines left
# aligned, not stretched around them, and no word broken at a hyphen it does not have.
string(APPEND include_text "[<DESCRIPTION]\n.ad l\n.nh\n\n")

# Each mode's --help made into a page of its own the same way, whose description, options and
# text become the mode's section: what it does, its usage, then the page's sections one level
# down.
foreach(mode replay generate verify)
  help_of(mode_help ${mode})
  split_help("${mode_help}" mode_usage mode_description mode_text)
  run_help2man(${mode} "${mode_text}" "${output_dir}/man-page-help/${mode}.1")
  file(READ "${output_dir}/man-page-help/${mode}.1" mode_page)
  string(FIND "${mode_page}" "\n.SH DESCRIPTION\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "help2man wrote no DESCRIPTION for ${mode}:\n${mode_page}")
  endif()
  math(EXPR start "${start} + 17")
  string(SUBSTRING "${mode_page}" ${start} -1 mode_page)
  string(REGEX REPLACE "\n\\.SH \"?([^\n\"]+)\"?\n" "\n.SS \"\\1\"\n" mode_page "\n${mode_page}")
  string(REPLACE ".SS \"OPTIONS\"" ".SS Options" mode_page "${mode_page}")
  roff_escape("${mode_usage}" mode_usage)
  string(REGEX REPLACE "\n +" "\n.br\n" mode_usage "${mode_usage}")
  string(TOUPPER "${mode}" title)
  string(APPEND include_text
    "[${title} MODE]\n${mode_description}.\n.PP\n${mode_usage}\n.PP${mode_page}\n")
endforeach()
set(include_file "${output_dir}/plant-logger-modes.h2m")
file(WRITE "${include_file}" "${include_text}")

run_help2man(page "${text}" "${OUTPUT}.new" "--name=${description}"
  "--include=${include_file}")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")

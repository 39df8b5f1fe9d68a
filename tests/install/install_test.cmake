# Run by CTest (see CMakeLists.txt): installs the build into WORK_DIR/prefix and uses it as a
# logger developer would. Any step that fails ends the script with FATAL_ERROR and its output.
include(${CMAKE_CURRENT_LIST_DIR}/checked_steps.cmake)

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

run_checked(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(installed
    ${BINDIR}/plant-logger
    ${LIBDIR}/libVelquorPlantEmulator.so
    ${LIBDIR}/libVelquorPlantReplay.so
    ${LIBDIR}/libVelquorPlantCheck.so
    ${LIBDIR}/libVelquorHostSession.so
    ${INCLUDEDIR}/VelquorPlantEmulator.h
    ${INCLUDEDIR}/velquor/capture.h
    ${INCLUDEDIR}/velquor/host_export.h
    ${INCLUDEDIR}/velquor/host_session.h
    ${INCLUDEDIR}/velquor/packet_decoder.h
    ${INCLUDEDIR}/velquor/recording_check.h
    ${DATADIR}/VelquorPlantEmulator/VelquorPlants.txt
    ${DATADIR}/VelquorPlantEmulator/VelquorPlantCheckReport.schema.json
    ${DATADIR}/VelquorPlantEmulator/VelquorRecordingCheckReport.schema.json
    ${DATADIR}/VelquorPlantEmulator/VelquorScenario.schema.json
    ${LIBDIR}/cmake/VelquorPlantEmulator/VelquorPlantEmulatorConfig.cmake
    ${LIBDIR}/cmake/VelquorPlantEmulator/VelquorPlantEmulatorConfigVersion.cmake
    ${LIBDIR}/pkgconfig/VelquorPlantEmulator.pc)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()

# plant-logger's manual page, made from its --help at build time: `man plant-logger` finds it with
# the prefix's bin/ first on PATH (man derives share/man from it) and shows every option that
# plant-logger's --help and its modes' name. Where man is missing, the page's own text is read.
if(MAN_PAGE)
  set(page ${prefix}/${MANDIR}/man1/plant-logger.1)
  if(NOT EXISTS ${page})
    message(FATAL_ERROR "not installed: ${MANDIR}/man1/plant-logger.1")
  endif()
  set(help "")
  foreach(mode "" replay generate verify)
    run_checked(${prefix}/${BINDIR}/plant-logger ${mode} --help)
    string(APPEND help "${last_output}")
  endforeach()
  string(REGEX MATCHALL "--[a-z][a-z-]*[a-z]" options "${help}")
  list(REMOVE_DUPLICATES options)
  list(LENGTH options option_count)
  if(option_count LESS 20)
    message(FATAL_ERROR "plant-logger --help names ${option_count} options: ${options}")
  endif()
  find_program(MAN_PROGRAM man)
  if(MAN_PROGRAM)
    run_checked(${CMAKE_COMMAND} -E env --unset=MANPATH --unset=MANOPT MANWIDTH=1000 LC_ALL=C
      "PATH=${prefix}/${BINDIR}:$ENV{PATH}" ${MAN_PROGRAM} plant-logger)
    set(page_text "${last_output}")
    if(NOT page_text MATCHES "^PLANT-LOGGER\\(1\\)")
      message(FATAL_ERROR "man plant-logger showed no page of plant-logger:\n${page_text}")
    endif()
  else()
    file(READ ${page} page_text)
    string(REPLACE "\\-" "-" page_text "${page_text}")
  endif()
  foreach(option IN LISTS options)
    string(FIND "${page_text}" "${option}" found)
    if(found EQUAL -1)
      message(FATAL_ERROR "the manual page does not name ${option}, which --help names:\n${page_text}")
    endif()
  endforeach()
  # The page reads as a page: each usage line in the synopsis and not again in DESCRIPTION
  # (help2man alone repeats all but the first there), and, on a terminal of 80 columns, no line
  # wider and no complaint of roff about a line it cannot fit.
  if(MAN_PROGRAM)
    run_checked(${prefix}/${BINDIR}/plant-logger --help)
    string(REGEX MATCH "Usage: [^\n]+(\n +[^\n]+)*" usage "${last_output}")
    string(REGEX REPLACE "^Usage: " "" usage "${usage}")
    string(REGEX REPLACE "\n +" ";" usage_lines "${usage}")
    list(LENGTH usage_lines usage_count)
    string(FIND "${page_text}" "\nSYNOPSIS\n" synopsis_at)
    string(FIND "${page_text}" "\nDESCRIPTION\n" description_at)
    string(FIND "${page_text}" "\nOPTIONS\n" options_at)
    if(usage_count LESS 2 OR synopsis_at EQUAL -1 OR description_at LESS synopsis_at
        OR options_at LESS description_at)
      message(FATAL_ERROR "no SYNOPSIS, DESCRIPTION and OPTIONS in turn, or --help's usage has "
        "${usage_count} lines:\n${page_text}")
    endif()
    math(EXPR length "${description_at} - ${synopsis_at}")
    string(SUBSTRING "${page_text}" ${synopsis_at} ${length} synopsis)
    math(EXPR length "${options_at} - ${description_at}")
    string(SUBSTRING "${page_text}" ${description_at} ${length} description)
    foreach(line IN LISTS usage_lines)
      string(FIND "${synopsis}" "${line}" in_synopsis)
      string(FIND "${description}" "${line}" in_description)
      if(in_synopsis EQUAL -1 OR NOT in_description EQUAL -1)
        message(FATAL_ERROR "the usage line '${line}' is not in SYNOPSIS alone:\n${page_text}")
      endif()
    endforeach()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=MANPATH --unset=MANOPT MANWIDTH=80
        LC_ALL=C "PATH=${prefix}/${BINDIR}:$ENV{PATH}" ${MAN_PROGRAM} plant-logger
      RESULT_VARIABLE result OUTPUT_VARIABLE narrow ERROR_VARIABLE complaints)
    set(wide "")
    while(NOT narrow STREQUAL "")
      string(FIND "${narrow}" "\n" line_end)
      if(line_end EQUAL -1)
        string(LENGTH "${narrow}" line_end)
      endif()
      string(SUBSTRING "${narrow}" 0 ${line_end} line)
      if(line_end GREATER 80)
        string(APPEND wide "${line}\n")
      endif()
      math(EXPR line_end "${line_end} + 1")
      string(SUBSTRING "${narrow}" ${line_end} -1 narrow)
    endwhile()
    if(NOT result EQUAL 0 OR complaints OR wide)
      message(FATAL_ERROR "man plant-logger at 80 columns (${result}): ${complaints}\n${wide}")
    endif()
  endif()
endif()

# A logger's own CMake project, configured with the same compiler and flags as the build (a
# sanitizer build must link sanitized programs).
run_checked(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}"
  -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
run_checked(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run_checked(${WORK_DIR}/consumer/direct_host)
expect_output("direct_host: prepared plant 1; plant 11 refused with the module's text")
run_checked(${WORK_DIR}/consumer/session_host)
expect_output("session_host: packet 1 of [0-9]+ bytes, 2 channels, 8 values, from ${prefix}/${LIBDIR}/libVelquorPlantEmulator.so")

# A program built with nothing but the pkg-config file.
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
run_checked(pkg-config --cflags --libs VelquorPlantEmulator)
separate_arguments(package_flags UNIX_COMMAND "${last_output}")
separate_arguments(build_flags UNIX_COMMAND "${CXX_FLAGS}")
run_checked(${CXX_COMPILER} -std=c++17 ${build_flags} ${CONSUMER_DIR}/decode_example.cpp
  ${package_flags} -Wl,-rpath,${prefix}/${LIBDIR} -o ${WORK_DIR}/decode_example)
run_checked(${WORK_DIR}/decode_example)
expect_output("decode_example: Boiler T1 = 21.5 L1 = 57")
# Each module's path, from pkg-config's variables and from the package's imported targets, is the
# installed file.
file(STRINGS ${WORK_DIR}/consumer/module_paths.txt target_paths)
foreach(variable library IN ZIP_LISTS
    "module;replaymodule;checkmodule"
    "libVelquorPlantEmulator.so;libVelquorPlantReplay.so;libVelquorPlantCheck.so")
  run_checked(pkg-config --variable=${variable} VelquorPlantEmulator)
  string(STRIP "${last_output}" path)
  file(REAL_PATH "${path}" real)
  file(REAL_PATH "${prefix}/${LIBDIR}/${library}" installed)
  if(NOT real STREQUAL installed)
    message(FATAL_ERROR "pkg-config's ${variable} variable names ${path}, not ${installed}")
  endif()
  list(FIND target_paths "${installed}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "no imported target's file is ${installed}: ${target_paths}")
  endif()
endforeach()
# So is the bundled configuration's, from the variable exampleconfig.
run_checked(pkg-config --variable=exampleconfig VelquorPlantEmulator)
string(STRIP "${last_output}" path)
file(REAL_PATH "${path}" real)
file(REAL_PATH "${prefix}/${DATADIR}/VelquorPlantEmulator/VelquorPlants.txt" installed)
if(NOT real STREQUAL installed)
  message(FATAL_ERROR "pkg-config's exampleconfig variable names ${path}, not ${installed}")
endif()

# The installed plant-logger finds the module and the bundled configuration by itself, from
# wherever the prefix is moved and without LD_LIBRARY_PATH: its run path is relative to itself.
run_checked(${prefix}/${BINDIR}/plant-logger --check)
expect_output("Check of [^\n]*/${DATADIR}/VelquorPlantEmulator/VelquorPlants.txt:\nPlant 1 \"Boiler house\": OK, 6 channels, 21 points\n")
set(moved ${WORK_DIR}/moved/elsewhere)
file(MAKE_DIRECTORY ${WORK_DIR}/moved)
file(RENAME ${prefix} ${moved})
run_checked(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
  ${moved}/${BINDIR}/plant-logger --check --quiet)
expect_output("^Check of ${moved}/${BINDIR}/[^\n]*/${DATADIR}/VelquorPlantEmulator/VelquorPlants.txt:\nPlant 1 \"Boiler house\": OK, 6 channels, 21 points\n")
run_checked(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
  ${moved}/${BINDIR}/plant-logger --count 1 --format jsonl --quiet)
expect_output("^{\"time\":\"[^\n]*\",\"time_ns\":[0-9]+,\"packet\":1,\"bytes\":[0-9]+,\"plant\":\"Boiler house\",\"plant_number\":1,\"channels\":\\[[^\n]*\\]}\n$")

# The installed plot draws that record, under its installed name, through the velquor package
# installed beside it and moved with it, with none on PYTHONPATH; it is installed only with the
# package.
if(PLOT)
  file(WRITE ${WORK_DIR}/record.jsonl "${last_output}")
  run_checked(${moved}/${BINDIR}/velquor-plot --help)
  expect_output("^usage: velquor-plot ")
  run_checked(${CMAKE_COMMAND} -E env --unset=PYTHONPATH
    ${moved}/${BINDIR}/velquor-plot ${WORK_DIR}/record.jsonl -o ${WORK_DIR}/record.svg)
  file(READ ${WORK_DIR}/record.svg picture LIMIT 64)
  if(NOT picture MATCHES "^<\\?xml ")
    message(FATAL_ERROR "velquor-plot wrote no SVG: ${WORK_DIR}/record.svg")
  endif()
elseif(EXISTS ${prefix}/${BINDIR}/velquor-plot)
  message(FATAL_ERROR "velquor-plot installed without the velquor package it needs")
endif()
file(RENAME ${moved} ${prefix})

# The guide's logger against a prefix outside the system's places (docs/guide.md, the block
# after "<!-- installed-logger -->"), run as written with HOME a folder of its own, from a folder
# that holds the build as build/default and the sources' tests/, as the block assumes.
file(READ ${GUIDE} guide)
string(REGEX MATCH "<!-- installed-logger -->\n```sh\n([^`]*)```" block "${guide}")
if(NOT CMAKE_MATCH_1)
  message(FATAL_ERROR "${GUIDE} holds no shell block after <!-- installed-logger -->")
endif()
set(installed_dir ${WORK_DIR}/installed-logger)
file(MAKE_DIRECTORY ${installed_dir}/home ${installed_dir}/build)
file(CREATE_LINK ${BUILD_DIR} ${installed_dir}/build/default SYMBOLIC)
file(CREATE_LINK ${SOURCE_DIR}/tests ${installed_dir}/tests SYMBOLIC)
file(WRITE ${installed_dir}/block.sh "set -e\n${CMAKE_MATCH_1}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH --unset=PKG_CONFIG_PATH
    HOME=${installed_dir}/home bash ${installed_dir}/block.sh
  WORKING_DIRECTORY ${installed_dir} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0 OR NOT out MATCHES "decode_example: Boiler T1 = 21.5 L1 = 57\n"
    OR NOT out MATCHES "Plant 1 \"Boiler house\": OK, 6 channels, 21 points\n")
  message(FATAL_ERROR "the guide's installed logger failed (${result}):\n${CMAKE_MATCH_1}\n--- stdout\n${out}\n--- stderr\n${err}")
endif()

# The README's tour, every block after "<!-- tour -->" in turn, run as written in a folder of its
# own with the prefix's programs first on the path: a live run, a list, a capture recorded and
# replayed, and a generated one.
file(READ ${README} readme)
string(REGEX MATCHALL "<!-- tour -->\n```sh\n[^`]*```" tour_blocks "${readme}")
list(LENGTH tour_blocks tour_count)
if(tour_count LESS 2)
  message(FATAL_ERROR "the README holds ${tour_count} tour blocks after <!-- tour -->, not 2 or more")
endif()
set(tour_script "set -e\n")
foreach(block IN LISTS tour_blocks)
  string(REGEX REPLACE "^<!-- tour -->\n```sh\n" "" block "${block}")
  string(REGEX REPLACE "```$" "" block "${block}")
  string(APPEND tour_script "${block}")
endforeach()
set(tour_dir ${WORK_DIR}/tour)
file(MAKE_DIRECTORY ${tour_dir})
file(WRITE ${tour_dir}/tour.sh "${tour_script}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH --unset=VELQUOR_SPEED
    "PATH=${prefix}/${BINDIR}:$ENV{PATH}" bash ${tour_dir}/tour.sh
  WORKING_DIRECTORY ${tour_dir} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the README's tour failed (${result}):\n${tour_script}\n--- stdout\n${out}\n--- stderr\n${err}")
endif()
foreach(expected
    "{\"packet\":2,\"plant\":\"Boiler house\",\"bytes\":[0-9]+}\n"
    "Plant 2 \"Water treatment line\": 3 channels, 10 points\n"
    "\ntime,packet,channel,point,type,value,plant_number,time_ns\n[^\n]*,1,Boiler 1,TI-101 "
    "{\"packet\":1000,\"time\":\"2024-12-12T[0-9:.]+Z\"}\n$")
  if(NOT out MATCHES "${expected}")
    message(FATAL_ERROR "the README's tour printed no line matching ${expected}:\n${out}\n--- stderr\n${err}")
  endif()
endforeach()
if(NOT err MATCHES "plant-logger: 1000 packets, [0-9]+ bytes, received [^\n]*, written to long.vqc\n")
  message(FATAL_ERROR "the README's tour generated no capture:\n${err}")
endif()

# The README's CI step, run as written in a folder of its own with the prefix's programs first on
# the path: the checking module at max speed, and jq asserting that no obligation was broken.
# The guide shows the same step (docs/guide.md#the-ci-step): one text, run once.
string(REGEX MATCH "<!-- ci-step -->\n```sh\n([^`]*)```" ci_step "${guide}")
set(guide_step "${CMAKE_MATCH_1}")
string(REGEX MATCH "<!-- ci-step -->\n```sh\n([^`]*)```" ci_step "${readme}")
if(NOT CMAKE_MATCH_1)
  message(FATAL_ERROR "the README holds no CI step between <!-- ci-step --> and its ``` block")
endif()
if(NOT guide_step STREQUAL CMAKE_MATCH_1)
  message(FATAL_ERROR "the CI step of ${GUIDE} is not the README's:\n${guide_step}\n--- README\n${CMAKE_MATCH_1}")
endif()
set(ci_dir ${WORK_DIR}/ci)
file(MAKE_DIRECTORY ${ci_dir})
file(WRITE ${ci_dir}/step.sh "set -e\n${CMAKE_MATCH_1}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
    --unset=VELQUOR_SPEED --unset=VELQUOR_CHECK_REPORT --unset=VELQUOR_CAPTURE
    --unset=VELQUOR_CHECK_JUNIT --unset=VELQUOR_CHECK_IGNORE --unset=VELQUOR_CHECK_ACTION
    "PATH=${prefix}/${BINDIR}:$ENV{PATH}" bash ${ci_dir}/step.sh
  WORKING_DIRECTORY ${ci_dir} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0 OR NOT out MATCHES "^true\n$")
  message(FATAL_ERROR "the README's CI step failed (${result}):\n${CMAKE_MATCH_1}\n--- stdout\n${out}\n--- stderr\n${err}")
endif()
if(NOT err MATCHES "VelquorPlantCheck: [0-9]+ packets; no obligation broken\n")
  message(FATAL_ERROR "the README's CI step ran without the checking module's summary:\n${err}")
endif()
if(NOT err MATCHES "plant-logger verify: [0-9]+ packets sent, [0-9]+ recorded; no fault\n")
  message(FATAL_ERROR "the README's CI step ran without the recording check's verdict:\n${err}")
endif()
file(READ ${ci_dir}/check-junit.xml junit)
if(NOT junit MATCHES "<testsuite name=\"VelquorPlantCheck\" tests=\"8\" failures=\"0\" ")
  message(FATAL_ERROR "the README's CI step left no JUnit report without failures:\n${junit}")
endif()

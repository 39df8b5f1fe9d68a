# Run by CTest (see CMakeLists.txt): the consumer project of consumer/, given the emulator's
# source tree to add with add_subdirectory, on a machine as if neither GoogleTest nor Google
# Benchmark were installed (every find of them fails). It configures, builds and runs with the
# target names and the variable it uses against an installed tree.
include(${CMAKE_CURRENT_LIST_DIR}/checked_steps.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
# The same compiler and flags as the build: a sanitizer build must link sanitized programs,
# and the emulator's libraries are built here too.
set(consumer_options -G ${GENERATOR}
  -DVELQUOR_SOURCE_DIR=${SOURCE_DIR}
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}"
  "-DCMAKE_SHARED_LINKER_FLAGS=${SHARED_LINKER_FLAGS}"
  -DCMAKE_BUILD_TYPE=${BUILD_TYPE})

# The disabled finds bite: asking for the tests or the benchmarks fails at their find.
foreach(wanted "VELQUOR_BUILD_TESTS:GTest" "VELQUOR_BUILD_BENCHMARKS:benchmark")
  string(REPLACE ":" ";" wanted "${wanted}")
  list(GET wanted 0 option)
  list(GET wanted 1 package)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/${option}
      ${consumer_options} -D${option}=ON
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(result EQUAL 0 OR NOT err MATCHES "CMAKE_DISABLE_FIND_PACKAGE_${package} is enabled")
    message(FATAL_ERROR "${option}=ON did not fail at the find of ${package} (${result}):\n"
      "--- stdout\n${out}\n--- stderr\n${err}")
  endif()
endforeach()

set(build ${WORK_DIR}/consumer)
run_checked(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${build} ${consumer_options})
# Only the two programs and what they link: plant-logger and the replay module are the same
# sources, with the same flags, as in the build that runs this test (a third of the time).
run_checked(${CMAKE_COMMAND} --build ${build} --target session_host direct_host)
run_checked(${build}/direct_host)
expect_output("direct_host: prepared plant 1; plant 11 refused with the module's text")
run_checked(${build}/session_host)
expect_output("session_host: packet 1 of [0-9]+ bytes, 2 channels, 8 values, from ${build}/velquor/src/libVelquorPlantEmulator.so")

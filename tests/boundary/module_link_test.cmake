# cmake -DNM=... -DREADELF=... -DMODULES=a.so;b.so -DDETACHING=a.so;... -P module_link_test.cmake
#
# What cmake/VelquorModule.cmake's recipe promises of every module built through it, read from the
# built files: the dynamic symbol table defines exactly the contract's two entry points (nothing
# of the core, the capture reader or the C++ runtime leaks), and the module is marked NODELETE,
# so that a dlclose leaves it mapped. DETACHING are the modules built from the emulator's core,
# which must carry its unload notification (the object library velquor_detach_notification).
foreach(module IN LISTS MODULES)
  execute_process(COMMAND ${NM} -D --defined-only ${module}
    OUTPUT_VARIABLE symbols ERROR_VARIABLE failure RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} -D ${module} failed: ${failure}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
  set(names)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^.* " "" name "${line}")
    list(APPEND names ${name})
  endforeach()
  list(SORT names)
  if(NOT names STREQUAL "RunVelquorPlantEmulator;SetVelquorPlantEmulator")
    message(FATAL_ERROR "${module} exports '${names}', not exactly the two entry points")
  endif()

  execute_process(COMMAND ${READELF} -d ${module}
    OUTPUT_VARIABLE dynamic ERROR_VARIABLE failure RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${READELF} -d ${module} failed: ${failure}")
  endif()
  if(NOT dynamic MATCHES "FLAGS_1[^\n]*NODELETE")
    message(FATAL_ERROR "${module} is not marked NODELETE (-z nodelete)")
  endif()
  message(STATUS "${module}: the two entry points, NODELETE")
endforeach()

foreach(module IN LISTS DETACHING)
  execute_process(COMMAND ${NM} -C ${module}
    OUTPUT_VARIABLE symbols ERROR_VARIABLE failure RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} ${module} failed: ${failure}")
  endif()
  if(NOT symbols MATCHES "notifyProcessDetach")
    message(FATAL_ERROR "${module} lacks the emulator's unload notification")
  endif()
  message(STATUS "${module}: the unload notification")
endforeach()

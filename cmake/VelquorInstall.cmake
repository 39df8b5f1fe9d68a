# What `cmake --install` puts where (GNUInstallDirs): the modules (the emulator, the replay and
# the checking module, each an imported target of the package) and the host-side library in
# the library folder, the public headers, plant-logger, the example configuration in the data
# folder, a CMake package (find_package(VelquorPlantEmulator)) and a pkg-config file. Every path
# is relative to the prefix, so an installed tree may be moved as a whole.
#
# A project that adds this one with add_subdirectory sees what find_package gives: every
# exported target under the same VelquorPlantEmulator:: name, with the public headers, and
# VelquorPlantEmulator_EXAMPLE_CONFIG.
include(CMakePackageConfigHelpers)

set(VELQUOR_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/${PROJECT_NAME})
set(VELQUOR_DATA_DIR ${CMAKE_INSTALL_DATADIR}/${PROJECT_NAME})

set(velquor_exported_targets VelquorPlantEmulator VelquorPlantReplay VelquorPlantCheck
  VelquorHostSession)
foreach(target IN LISTS velquor_exported_targets)
  add_library(VelquorPlantEmulator::${target} ALIAS ${target})
endforeach()
# The modules' header (include/VelquorPlantEmulator.h) for a user of the build tree; an installed
# tree gets it from INCLUDES DESTINATION below. The host-side library names its own.
foreach(module VelquorPlantEmulator VelquorPlantReplay VelquorPlantCheck)
  target_include_directories(${module} INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
endforeach()
if(NOT PROJECT_IS_TOP_LEVEL)
  # A cache entry, so that it reaches the user's scope even through a function such as
  # FetchContent_MakeAvailable.
  set(VelquorPlantEmulator_EXAMPLE_CONFIG ${PROJECT_SOURCE_DIR}/examples/VelquorPlants.txt
    CACHE INTERNAL "The bundled configuration file")
endif()

# Every target the installation takes from the build, and nothing of the tests: what
# scripts/demo builds, so that `cmake --install` works after the demo as after a whole build.
add_custom_target(velquor_installed)
add_dependencies(velquor_installed ${velquor_exported_targets} plant-logger)

install(TARGETS ${velquor_exported_targets}
  EXPORT VelquorPlantEmulatorTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
)
install(TARGETS plant-logger RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# plant-logger's manual page, made from its --help where help2man was found
# (tools/plant-logger/CMakeLists.txt): `man plant-logger` with the prefix's bin/ on PATH.
if(TARGET plant_logger_man)
  add_dependencies(velquor_installed plant_logger_man)
  install(FILES ${PROJECT_BINARY_DIR}/tools/plant-logger/plant-logger.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
# scripts/plot as velquor-plot, told where the velquor package it writes its pictures through is
# installed, relative to its own folder, so that a moved prefix keeps both together. Only with
# the package: without it the plot cannot draw.
if(TARGET _velquor)
  file(RELATIVE_PATH velquor_plot_to_package /prefix/${CMAKE_INSTALL_BINDIR}
    /prefix/${VELQUOR_PYTHON_DIR})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/scripts/plot)
  file(READ ${PROJECT_SOURCE_DIR}/scripts/plot velquor_plot)
  string(FIND "${velquor_plot}" "\nINSTALLED_PACKAGE = None\n" velquor_plot_line)
  if(velquor_plot_line EQUAL -1)
    message(FATAL_ERROR "scripts/plot has no line 'INSTALLED_PACKAGE = None' to install it by")
  endif()
  string(REPLACE "\nINSTALLED_PACKAGE = None\n"
    "\nINSTALLED_PACKAGE = \"${velquor_plot_to_package}\"\n" velquor_plot "${velquor_plot}")
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/velquor-plot CONTENT "${velquor_plot}" @ONLY)
  install(PROGRAMS ${PROJECT_BINARY_DIR}/velquor-plot DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/include/VelquorPlantEmulator.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES
  ${PROJECT_SOURCE_DIR}/include/velquor/capture.h
  ${PROJECT_SOURCE_DIR}/include/velquor/configuration_lint.h
  ${PROJECT_SOURCE_DIR}/include/velquor/host_export.h
  ${PROJECT_SOURCE_DIR}/include/velquor/host_session.h
  ${PROJECT_SOURCE_DIR}/include/velquor/packet_decoder.h
  ${PROJECT_SOURCE_DIR}/include/velquor/plant_description.h
  ${PROJECT_SOURCE_DIR}/include/velquor/recording_check.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velquor)
install(FILES ${PROJECT_SOURCE_DIR}/examples/VelquorPlants.txt DESTINATION ${VELQUOR_DATA_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/schema/VelquorPlants.schema.json DESTINATION ${VELQUOR_DATA_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/schema/VelquorPlantCheckReport.schema.json
  DESTINATION ${VELQUOR_DATA_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/schema/VelquorRecordingCheckReport.schema.json
  DESTINATION ${VELQUOR_DATA_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/schema/VelquorScenario.schema.json DESTINATION ${VELQUOR_DATA_DIR})

install(EXPORT VelquorPlantEmulatorTargets
  NAMESPACE VelquorPlantEmulator::
  DESTINATION ${VELQUOR_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VelquorPlantEmulatorConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VelquorPlantEmulatorConfig.cmake
  INSTALL_DESTINATION ${VELQUOR_PACKAGE_DIR}
  PATH_VARS VELQUOR_DATA_DIR)
# 0.x releases promise nothing across minor versions.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VelquorPlantEmulatorConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/VelquorPlantEmulatorConfig.cmake
  ${PROJECT_BINARY_DIR}/VelquorPlantEmulatorConfigVersion.cmake
  DESTINATION ${VELQUOR_PACKAGE_DIR})

# The .pc file finds the prefix from its own place, as the CMake package does.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VELQUOR_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH velquor_pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" velquor_pc_to_prefix "${velquor_pc_to_prefix}")
  set(VELQUOR_PC_PREFIX "\${pcfiledir}/${velquor_pc_to_prefix}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/VelquorPlantEmulator.pc.in
  ${PROJECT_BINARY_DIR}/VelquorPlantEmulator.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/VelquorPlantEmulator.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

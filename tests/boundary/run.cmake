# tests of the start entry point and of the module's lifetime
foreach(name IN ITEMS run_entry_test library_state_test)
  velquor_add_test(${name} SOURCES ${name}.cpp LIBRARIES velquor_core)
  target_compile_definitions(${name} PRIVATE
    VELQUOR_EXAMPLE_CONFIG="${PROJECT_SOURCE_DIR}/examples/VelquorPlants.txt")
endforeach()

# The built module through dlopen, with the shipped waits: these programs link no core library,
# only the public header. Real waits of up to 3 s make them slow.
foreach(name IN ITEMS module_run_test module_unload_test)
  velquor_add_test(${name} SOURCES ${name}.cpp LIBRARIES ${CMAKE_DL_LIBS} Threads::Threads
    LABELS slow)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_compile_definitions(${name} PRIVATE
    VELQUOR_MODULE_PATH="$<TARGET_FILE:VelquorPlantEmulator>"
    VELQUOR_EXAMPLE_CONFIG="${PROJECT_SOURCE_DIR}/examples/VelquorPlants.txt")
  add_dependencies(${name} VelquorPlantEmulator)
endforeach()
# The pause test runs over the module with short waits (tests/host); its poll is the shipped one.
target_compile_definitions(module_run_test PRIVATE
  VELQUOR_SHORT_WAIT_MODULE_PATH="$<TARGET_FILE:velquor_short_wait_module>")
add_dependencies(module_run_test velquor_short_wait_module)

# The guide's raw logger (docs/guide.md, the block after "<!-- raw-logger -->"), built as C++17
# as the guide shows it and run over the module with short waits: five packets, the stop, the drain.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/guide.md)
file(READ ${PROJECT_SOURCE_DIR}/docs/guide.md velquor_readme)
string(REGEX MATCH "<!-- raw-logger -->\n```cpp\n([^`]*)```" velquor_example "${velquor_readme}")
if(NOT CMAKE_MATCH_1)
  message(FATAL_ERROR "docs/guide.md holds no C++ block after <!-- raw-logger -->")
endif()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme_raw_logger.cpp "${CMAKE_MATCH_1}")
add_executable(readme_raw_logger ${CMAKE_CURRENT_BINARY_DIR}/readme_raw_logger.cpp)
target_include_directories(readme_raw_logger PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(readme_raw_logger PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
set_target_properties(readme_raw_logger PROPERTIES CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON)
velquor_set_warnings(readme_raw_logger)
add_dependencies(readme_raw_logger velquor_short_wait_module)
add_test(NAME readme_raw_logger_test
  COMMAND readme_raw_logger $<TARGET_FILE:velquor_short_wait_module>
    ${PROJECT_SOURCE_DIR}/examples/VelquorPlants.txt)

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

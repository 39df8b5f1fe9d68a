velquor_add_test(preparation_entry_test SOURCES preparation_entry_test.cpp LIBRARIES velquor_core)
target_compile_definitions(preparation_entry_test PRIVATE
  VELQUOR_EXAMPLE_CONFIG="${PROJECT_SOURCE_DIR}/examples/VelquorPlants.txt")

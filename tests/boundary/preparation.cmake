# tests of the preparation entry point and of the module a logger loads
velquor_add_test(preparation_entry_test SOURCES preparation_entry_test.cpp LIBRARIES velquor_core)
target_compile_definitions(preparation_entry_test PRIVATE
  VELQUOR_EXAMPLE_CONFIG="${PROJECT_SOURCE_DIR}/examples/VelquorPlants.txt")

# The module through dlopen only: these programs must not link velquor_core, or the calls would
# not go into the module.
set(velquor_module_definitions
  VELQUOR_MODULE_PATH="$<TARGET_FILE:VelquorPlantEmulator>"
  VELQUOR_EXAMPLE_CONFIG="${PROJECT_SOURCE_DIR}/examples/VelquorPlants.txt")

velquor_add_test(module_preparation_test SOURCES module_preparation_test.cpp
  LIBRARIES ${CMAKE_DL_LIBS})
target_include_directories(module_preparation_test PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_compile_definitions(module_preparation_test PRIVATE ${velquor_module_definitions})
add_dependencies(module_preparation_test VelquorPlantEmulator)

# Prepares many times and unloads; also the program to run under a leak checker.
add_executable(module_prepare_many module_prepare_many.cpp)
target_include_directories(module_prepare_many PRIVATE
  ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(module_prepare_many PRIVATE ${velquor_module_definitions})
target_link_libraries(module_prepare_many PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(module_prepare_many VelquorPlantEmulator)
velquor_set_warnings(module_prepare_many)
add_test(NAME module_prepare_many COMMAND module_prepare_many)

# The public header on its own, as C++17.
add_library(public_header_cxx17 OBJECT public_header_cxx17.cpp)
target_include_directories(public_header_cxx17 PRIVATE ${PROJECT_SOURCE_DIR}/include)
set_target_properties(public_header_cxx17 PROPERTIES CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON)
velquor_set_warnings(public_header_cxx17)

# The leak check of the program above, where valgrind is installed and the build carries no
# sanitizer of its own: nothing may be definitely lost once the module has been unloaded.
find_program(VELQUOR_VALGRIND valgrind)
if(VELQUOR_VALGRIND AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  add_test(NAME module_prepare_many_valgrind
    COMMAND ${VELQUOR_VALGRIND} --leak-check=full --errors-for-leak-kinds=definite
            --error-exitcode=1 $<TARGET_FILE:module_prepare_many>)
  set_tests_properties(module_prepare_many_valgrind PROPERTIES LABELS valgrind)
endif()

# The plant-number check of boundary/entry_steps.h, in each of the three modules through dlopen.
velquor_add_test(plant_number_check_test SOURCES plant_number_check_test.cpp
  LIBRARIES ${CMAKE_DL_LIBS})
target_include_directories(plant_number_check_test PRIVATE
  ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(plant_number_check_test PRIVATE ${velquor_module_definitions}
  VELQUOR_REPLAY_MODULE_PATH="$<TARGET_FILE:VelquorPlantReplay>"
  VELQUOR_CHECK_MODULE_PATH="$<TARGET_FILE:VelquorPlantCheck>")
add_dependencies(plant_number_check_test VelquorPlantEmulator VelquorPlantReplay
  VelquorPlantCheck)

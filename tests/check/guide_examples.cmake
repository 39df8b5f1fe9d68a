# The guide's two fragments of a host (docs/guide.md, the blocks after "<!-- contract -->" and
# "<!-- host-library -->"), each built as it stands inside a small program (readme/*.cpp.in)
# and run over the module with the bundled configuration in the working folder: the first over
# the two entry points alone (C++17, the header only), the second over the host library. Each
# waits out one or two of the module's real packet intervals at the stop (slow).
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/guide.md
  ${CMAKE_CURRENT_SOURCE_DIR}/readme/contract_main.cpp.in
  ${CMAKE_CURRENT_SOURCE_DIR}/readme/host_library_main.cpp.in)
file(READ ${PROJECT_SOURCE_DIR}/docs/guide.md velquor_guide)
set(velquor_guide_dir ${CMAKE_CURRENT_BINARY_DIR}/guide)
file(MAKE_DIRECTORY ${velquor_guide_dir})
file(COPY_FILE ${PROJECT_SOURCE_DIR}/examples/VelquorPlants.txt
  ${velquor_guide_dir}/VelquorPlants.txt ONLY_IF_DIFFERENT)

foreach(example IN ITEMS contract host-library)
  string(REGEX MATCH "<!-- ${example} -->\n```cpp\n([^`]*)```" velquor_block "${velquor_guide}")
  if(NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "docs/guide.md holds no C++ block after <!-- ${example} -->")
  endif()
  set(VELQUOR_SNIPPET "${CMAKE_MATCH_1}")
  # The block's own #include lines go before main, as a reader's file would have them.
  string(REGEX MATCHALL "#include [^\n]+\n" VELQUOR_SNIPPET_INCLUDES "${VELQUOR_SNIPPET}")
  string(REPLACE ";" "" VELQUOR_SNIPPET_INCLUDES "${VELQUOR_SNIPPET_INCLUDES}")
  string(REGEX REPLACE "#include [^\n]+\n" "" VELQUOR_SNIPPET "${VELQUOR_SNIPPET}")
  string(REPLACE "-" "_" name "guide_${example}")
  string(REPLACE "-" "_" template "${example}_main.cpp.in")
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/readme/${template}
    ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp @ONLY)
  add_executable(${name} ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  velquor_set_warnings(${name})
  add_test(NAME ${name}_test COMMAND ${name} WORKING_DIRECTORY ${velquor_guide_dir})
  set_tests_properties(${name}_test PROPERTIES LABELS slow)
endforeach()

target_include_directories(guide_contract PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(guide_contract PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
set_target_properties(guide_contract PROPERTIES CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON)
add_dependencies(guide_contract VelquorPlantEmulator)
set_tests_properties(guide_contract_test PROPERTIES
  ENVIRONMENT "LD_LIBRARY_PATH=$<TARGET_FILE_DIR:VelquorPlantEmulator>")

target_link_libraries(guide_host_library PRIVATE VelquorHostSession)
add_dependencies(guide_host_library VelquorPlantEmulator)

# velquor_add_module(NAME SOURCE...): a module that a logger loads with dlopen, linked the one way
# every module is. Its sources and the libraries its target links (target_link_libraries, after
# this) are the module's own; the link recipe is this function's alone:
#   - only the contract's two entry points are exported (src/boundary/exports.map), everything
#     else, the hidden-visibility build included, stays inside the module;
#   - -z nodelete keeps it mapped after dlclose, so a worker that is finishing never runs in
#     unmapped code;
#   - --no-undefined makes a symbol the module forgot a link error rather than a dlopen one.
#     clang links its sanitizer runtimes into executables only, so in the libFuzzer build the
#     module's references to them stay for the host to resolve.
# tests/boundary's module_link_test checks every module built through here.
set(VELQUOR_MODULE_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/../src/boundary/exports.map)
cmake_path(NORMAL_PATH VELQUOR_MODULE_EXPORTS)

function(velquor_add_module name)
  add_library(${name} SHARED ${ARGN})
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${VELQUOR_MODULE_EXPORTS}
  )
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${VELQUOR_MODULE_EXPORTS}
    -Wl,-z,nodelete
  )
  if(NOT VELQUOR_LIBFUZZER)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  velquor_set_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY VELQUOR_MODULES ${name})
endfunction()

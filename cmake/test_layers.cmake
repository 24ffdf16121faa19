# What a test program links: only the layers and support files its own files need, so that
# building one suite builds its layer and those below, not the whole program. A test folder may
# include modules of any layer (a desktop test drives the Linux implementation it tests), so both
# are read from its include lines, following the support files it includes: a support header
# brings its own includes and its sources (tests/support/<name>.cpp and the parts
# <name>_*.cpp), whose objects come into the program with it, with their includes.

# MARROWLIGHT_LAYER_OF_<module>: the index of the module's layer in MARROWLIGHT_LAYERS.
function(marrowlight_map_module_layers)
  set(index 0)
  foreach(layer ${MARROWLIGHT_LAYERS})
    file(GLOB modules LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/src/${layer}/*)
    foreach(dir ${modules})
      if(IS_DIRECTORY ${dir})
        get_filename_component(module ${dir} NAME)
        set(MARROWLIGHT_LAYER_OF_${module} ${index} PARENT_SCOPE)
      endif()
    endforeach()
    math(EXPR index "${index} + 1")
  endforeach()
endfunction()

# The platform's headers whose free functions (the makers of its services, the UI loop) only the
# Linux layer defines: whoever includes one needs that layer.
set(MARROWLIGHT_PLATFORM_HEADERS_LINUX_DEFINES platform/desktop_description.h
  platform/main_thread.h platform/opener.h platform/permission_probes.h platform/web_windows.h
  platform/workspace.h)

# `layer_out`: the highest layer (its name) that `files` and the support files they include
# reach, the base when they include none; `support_out`: the support sources they reach;
# `platform_out`: whether they include a header of the platform that the Linux layer defines.
function(marrowlight_needed_parts_of layer_out support_out platform_out)
  set(pending ${ARGN})
  set(seen "")
  set(support "")
  set(highest 0)
  set(includes_linux_defined FALSE)
  while(pending)
    list(POP_FRONT pending file)
    if(file IN_LIST seen OR NOT EXISTS ${file})
      continue()
    endif()
    list(APPEND seen ${file})
    if(file MATCHES "/tests/support/[^/]+\\.cpp$")
      list(APPEND support ${file})
    endif()
    file(STRINGS ${file} includes REGEX "^#include \"[a-z0-9_]+/[^\"]+\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([a-z0-9_]+)/([^\"]+)\".*" "\\1" module "${line}")
      string(REGEX REPLACE "^#include \"([a-z0-9_]+)/([^\"]+)\".*" "\\2" header "${line}")
      if(module STREQUAL "support")
        get_filename_component(name ${header} NAME_WE)
        file(GLOB parts ${CMAKE_SOURCE_DIR}/tests/support/${name}.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/${name}_*.cpp)
        list(APPEND pending ${CMAKE_SOURCE_DIR}/tests/support/${header} ${parts})
      elseif("${module}/${header}" IN_LIST MARROWLIGHT_PLATFORM_HEADERS_LINUX_DEFINES)
        set(includes_linux_defined TRUE)
      elseif(EXISTS ${CMAKE_SOURCE_DIR}/tests/${module}/${header})
        # A test folder's own header, named from tests/ ("desktop/image_view/images.h").
        list(APPEND pending ${CMAKE_SOURCE_DIR}/tests/${module}/${header})
      elseif(DEFINED MARROWLIGHT_LAYER_OF_${module})
        if(MARROWLIGHT_LAYER_OF_${module} GREATER highest)
          set(highest ${MARROWLIGHT_LAYER_OF_${module}})
        endif()
        # The module's header may include a platform header the Linux layer defines.
        list(GET MARROWLIGHT_LAYERS ${MARROWLIGHT_LAYER_OF_${module}} module_layer)
        list(APPEND pending ${CMAKE_SOURCE_DIR}/src/${module_layer}/${module}/${header})
      endif()
    endforeach()
  endwhile()
  list(GET MARROWLIGHT_LAYERS ${highest} layer)
  set(${layer_out} ${layer} PARENT_SCOPE)
  set(${support_out} ${support} PARENT_SCOPE)
  set(${platform_out} ${includes_linux_defined} PARENT_SCOPE)
endfunction()

# Links `target` with the layer and the support files (test_support_<name>) its `files` need. The
# Linux layer comes too where they include a platform header it defines, and from the run layer
# up, whose own code calls those functions.
function(marrowlight_link_needed_parts target)
  marrowlight_needed_parts_of(layer support platform_user ${ARGN})
  target_link_libraries(${target} PRIVATE ml_${layer})
  list(FIND MARROWLIGHT_LAYERS ${layer} index)
  list(FIND MARROWLIGHT_LAYERS run run_index)
  list(FIND MARROWLIGHT_LAYERS linux linux_index)
  if((platform_user OR index GREATER_EQUAL run_index) AND index LESS linux_index)
    target_link_libraries(${target} PRIVATE ml_linux)
  endif()
  foreach(source ${support})
    get_filename_component(name ${source} NAME_WE)
    target_link_libraries(${target} PRIVATE test_support_${name})
  endforeach()
endfunction()

# The program's layers, from the base up. Each is a folder of src/ whose folders are its modules
# (src/<layer>/<module>/); a new module goes into the lowest layer whose modules it needs (see
# README "Where things live").
set(MARROWLIGHT_LAYERS base platform protocol memory desktop browser elements voice panels policy
  run linux app)
# The program's entry point is built on its own (src/app/main), not into its layer's library.
set(MARROWLIGHT_ENTRY_MODULES main)

# How the layers are built: STATIC for the program that ships; SHARED in the unoptimised builds,
# where each test program would otherwise carry its own copy of the whole library's code, symbols
# and debug information. A layer may then call a function a higher layer defines (the platform's
# free functions, defined on Linux by the Linux layer): every program links all the layers.
set(MARROWLIGHT_LAYER_TYPE STATIC CACHE STRING "How the layers are built: STATIC or SHARED")
set_property(CACHE MARROWLIGHT_LAYER_TYPE PROPERTY STRINGS STATIC SHARED)

# Makes one library ml_<layer> per layer. Each sees its own modules' headers through its folder
# (src/<layer>, so includes read "module/header.h") and the lower layers' through its link to the
# layer below it, so an include that points up fails to build.
function(marrowlight_add_layers)
  # Every folder of src/ must be a layer.
  file(GLOB entries LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/src/*)
  foreach(entry ${entries})
    get_filename_component(name ${entry} NAME)
    if(IS_DIRECTORY ${entry} AND NOT name IN_LIST MARROWLIGHT_LAYERS)
      message(FATAL_ERROR "src/${name} is no layer: add it to MARROWLIGHT_LAYERS in cmake/layers.cmake")
    endif()
  endforeach()

  set(below "")
  foreach(layer ${MARROWLIGHT_LAYERS})
    set(sources ${LAYER_EXTRA_SOURCES_${layer}})
    file(GLOB modules LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/src/${layer}/*)
    foreach(module_dir ${modules})
      get_filename_component(module ${module_dir} NAME)
      if(IS_DIRECTORY ${module_dir} AND NOT module IN_LIST MARROWLIGHT_ENTRY_MODULES)
        file(GLOB_RECURSE module_sources CONFIGURE_DEPENDS ${module_dir}/*.cpp)
        list(APPEND sources ${module_sources})
      endif()
    endforeach()
    if(NOT sources)
      # A layer of headers only still needs an object so that the layers link as a chain.
      set(sources ${CMAKE_SOURCE_DIR}/cmake/empty_layer.cpp)
    endif()
    add_library(ml_${layer} ${MARROWLIGHT_LAYER_TYPE} ${sources})
    # No ml_<layer>_EXPORTS macro for shared layers: the layers' objects keep the same flags,
    # so they still share one precompiled header (and the compiler cache, with static builds).
    set_target_properties(ml_${layer} PROPERTIES DEFINE_SYMBOL "")
    target_include_directories(ml_${layer} PUBLIC ${CMAKE_SOURCE_DIR}/src/${layer})
    if(below)
      target_link_libraries(ml_${layer} PUBLIC ml_${below})
    endif()
    set(below ${layer})
  endforeach()

  # One precompiled header (std, fmt, JSON; see pch/pch.h) built once and reused by every layer
  # but the Linux one, whose toolkit flags differ. It is named through the include path, not by
  # its absolute path, so that the generated header is the same in every clone and the compiler
  # cache can share the precompiled header, and so every object that uses it, between clones.
  target_include_directories(ml_base PUBLIC ${CMAKE_SOURCE_DIR}/pch)
  target_precompile_headers(ml_base PRIVATE [["pch.h"]])
  foreach(layer ${MARROWLIGHT_LAYERS})
    if(layer STREQUAL "base")
      continue()
    elseif(layer STREQUAL "linux")
      target_precompile_headers(ml_${layer} PRIVATE [["pch.h"]])
    else()
      target_precompile_headers(ml_${layer} REUSE_FROM ml_base)
    endif()
  endforeach()
endfunction()

# The program's layers, from the base up, and the modules (folders of src/) in each.
# A new module goes into the lowest layer whose modules it needs; see README "Where things live".
set(MARROWLIGHT_LAYERS base platform protocol memory elements policy run platform_linux app)
set(LAYER_base core rt net bridge data_dirs)
set(LAYER_platform platform)
set(LAYER_protocol api backend marrowlight devtools)
set(LAYER_memory storage inbox)
set(LAYER_elements ui_snapshot ui_tools image_view browser ax keys computer settle clipboard panels floating_bar
  permissions voice transcription pcm dictation_flow dictation_inject dictation_settings voice_cmd)
set(LAYER_policy tool_policy approvals bash)
set(LAYER_run agent decide run_context pause run_report run_mode computer_step)
set(LAYER_platform_linux platform_linux)
set(LAYER_app app tray updater)
# The program's entry point is built on its own (src/main).
set(MARROWLIGHT_ENTRY_MODULES main)

# How the layers are built: STATIC for the program that ships; SHARED in the unoptimised builds,
# where each test program would otherwise carry its own copy of the whole library's code, symbols
# and debug information. A layer may then call a function a higher layer defines (the platform's
# free functions, defined on Linux by platform_linux): every program links all the layers.
set(MARROWLIGHT_LAYER_TYPE STATIC CACHE STRING "How the layers are built: STATIC or SHARED")
set_property(CACHE MARROWLIGHT_LAYER_TYPE PROPERTY STRINGS STATIC SHARED)

# Makes one library ml_<layer> per layer. Each sees its own modules' headers through a
# folder of links (build/layers/<layer>/<module> -> src/<module>) and the lower layers' through
# the link to the layer below it.
function(marrowlight_add_layers)
  # Every folder of src/ must belong to a layer.
  set(known ${MARROWLIGHT_ENTRY_MODULES})
  foreach(layer ${MARROWLIGHT_LAYERS})
    list(APPEND known ${LAYER_${layer}})
  endforeach()
  file(GLOB entries LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/src/*)
  foreach(entry ${entries})
    get_filename_component(name ${entry} NAME)
    if(IS_DIRECTORY ${entry} AND NOT name IN_LIST known)
      message(FATAL_ERROR "src/${name} is in no layer: add it to cmake/layers.cmake")
    endif()
  endforeach()

  set(below "")
  foreach(layer ${MARROWLIGHT_LAYERS})
    set(include_dir ${CMAKE_BINARY_DIR}/layers/${layer})
    file(REMOVE_RECURSE ${include_dir})
    file(MAKE_DIRECTORY ${include_dir})
    set(sources ${LAYER_EXTRA_SOURCES_${layer}})
    foreach(module ${LAYER_${layer}})
      if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/src/${module})
        file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${module} ${include_dir}/${module} SYMBOLIC)
        file(GLOB_RECURSE module_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${module}/*.cpp)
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
    target_include_directories(ml_${layer} PUBLIC ${include_dir})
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
    elseif(layer STREQUAL "platform_linux")
      target_precompile_headers(ml_${layer} PRIVATE [["pch.h"]])
    else()
      target_precompile_headers(ml_${layer} REUSE_FROM ml_base)
    endif()
  endforeach()
endfunction()

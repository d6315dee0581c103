# The folders as layers. Each folder of the program is a static library, airtrove_FOLDER, that
# names the folders it uses and links their libraries PRIVATE. Every include is written from the
# source root ("capture/run_tool.h"), so linking alone would not keep a folder from including
# one above it: each target compiles against an include tree of its own in the build folder
# (include/TARGET/), which holds a link to each folder the target may see (the folders it names
# and everything they use, since their headers include what they use) and nothing else. An
# include of a folder above is then no file at all, and does not build.
#
# tests/ is a folder that uses none: the test support library and every test see it.

# airtrove_add_layer(FOLDER [USES folder...]): the library airtrove_FOLDER of the folder FOLDER,
# which may include its own headers and those of the folders it uses (and of what they use).
function(airtrove_add_layer folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "USES")
  set_property(GLOBAL PROPERTY AIRTROVE_USES_${folder} "${arg_USES}")
  set_property(GLOBAL APPEND PROPERTY AIRTROVE_LAYERS ${folder})
  add_library(airtrove_${folder} STATIC)
  target_compile_options(airtrove_${folder} PRIVATE ${AIRTROVE_WARNINGS})
  airtrove_use_layers(airtrove_${folder} ${arg_USES})
  airtrove_see_layers(airtrove_${folder} ${folder})
endfunction()

# airtrove_see_layers(TARGET folder...): TARGET's includes reach these folders and what they use,
# without linking their libraries (a fuzzer builds the parsers it fuzzes from their sources).
function(airtrove_see_layers target)
  set_property(TARGET ${target} APPEND PROPERTY AIRTROVE_SEES ${ARGN})
  set_property(GLOBAL APPEND PROPERTY AIRTROVE_VIEWERS ${target})
  target_link_libraries(${target} PRIVATE airtrove_options)
endfunction()

# airtrove_use_layers(TARGET folder...): TARGET links the folders' libraries PRIVATE and sees them.
function(airtrove_use_layers target)
  foreach(folder IN LISTS ARGN)
    target_link_libraries(${target} PRIVATE airtrove_${folder})
  endforeach()
  airtrove_see_layers(${target} ${ARGN})
endfunction()

# Sets out to the folders that folders use, folders included, transitively. A folder that is no
# layer, or a layer that reaches itself through what it uses, stops the configuration.
function(airtrove_layer_closure out)
  set(seen "")
  set(pending ${ARGN})
  while(pending)
    list(POP_FRONT pending folder)
    if(folder IN_LIST seen)
      continue()
    endif()
    get_property(layers GLOBAL PROPERTY AIRTROVE_LAYERS)
    if(NOT folder IN_LIST layers)
      message(FATAL_ERROR "'${folder}' is no layer: no folder called airtrove_add_layer(${folder})")
    endif()
    list(APPEND seen ${folder})
    get_property(uses GLOBAL PROPERTY AIRTROVE_USES_${folder})
    list(APPEND pending ${uses})
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Called once, after every folder: checks that no layer uses itself through others, and gives
# each target its include tree.
function(airtrove_make_include_trees)
  get_property(layers GLOBAL PROPERTY AIRTROVE_LAYERS)
  foreach(layer IN LISTS layers)
    get_property(uses GLOBAL PROPERTY AIRTROVE_USES_${layer})
    airtrove_layer_closure(below ${uses})
    if(layer IN_LIST below)
      message(FATAL_ERROR "The layer '${layer}' uses itself through the folders it uses (${uses}): "
        "a folder may use only folders below it")
    endif()
  endforeach()
  get_property(viewers GLOBAL PROPERTY AIRTROVE_VIEWERS)
  list(REMOVE_DUPLICATES viewers)
  foreach(target IN LISTS viewers)
    get_target_property(sees ${target} AIRTROVE_SEES)
    airtrove_layer_closure(folders ${sees})
    set(tree ${CMAKE_BINARY_DIR}/include/${target})
    file(REMOVE_RECURSE ${tree})
    file(MAKE_DIRECTORY ${tree})
    foreach(folder IN LISTS folders)
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${tree}/${folder} SYMBOLIC)
    endforeach()
    set_property(TARGET ${target} APPEND PROPERTY INCLUDE_DIRECTORIES ${tree})
  endforeach()
endfunction()

set_property(GLOBAL PROPERTY AIRTROVE_LAYERS tests)
set_property(GLOBAL PROPERTY AIRTROVE_USES_tests "")

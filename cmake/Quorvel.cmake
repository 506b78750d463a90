# Helpers shared by the folders' CMakeLists.

# quorvel_folder_library(<target> [EXCLUDE <file>...] LIBS <deps>...)
# Builds every .cpp below the current folder into one static library, so that adding a file
# needs no change here. A subfolder with a CMakeLists.txt of its own is a library of its own
# (support/base below support) and is left out.
function(quorvel_folder_library target)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  file(GLOB_RECURSE nested_lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(nested_list ${nested_lists})
    get_filename_component(nested_folder ${nested_list} DIRECTORY)
    set(kept "")
    foreach(source ${sources})
      string(FIND "${source}" "${nested_folder}/" at)
      if(NOT at EQUAL 0)
        list(APPEND kept ${source})
      endif()
    endforeach()
    set(sources ${kept})
  endforeach()
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_LIBS})
endfunction()

# quorvel_folder_tests(LIBS <deps>...)
# Every *_test.cpp in the current folder becomes one GoogleTest executable registered with
# CTest, so that a test file that does not compile holds up only itself.
function(quorvel_folder_tests)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(test_source ${tests})
    get_filename_component(name ${test_source} NAME_WE)
    add_executable(${name} ${test_source})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} quorvel_testing GTest::gtest GTest::gmock)
    target_compile_definitions(${name} PRIVATE
      QUORVEL_BINARY="$<TARGET_FILE:quorvel>"
      QUORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    add_dependencies(${name} quorvel)
    if(TARGET quorvel-demo-gateway)
      add_dependencies(${name} quorvel-demo-gateway)
      target_compile_definitions(${name} PRIVATE
        QUORVEL_GATEWAY_BINARY="$<TARGET_FILE:quorvel-demo-gateway>")
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 900)
  endforeach()
endfunction()

# quorvel_forbid_links(<target> FORBIDDEN <target>...)
# Fails the configuration when <target> links one of the forbidden targets, directly or through
# any library it links, so that a dependency pointing the wrong way is caught at once rather
# than when someone wonders why a program pulls in a library it has no use for. Call it after
# every library the target may reach has been defined.
function(quorvel_forbid_links target)
  cmake_parse_arguments(ARG "" "" "FORBIDDEN" ${ARGN})
  set(pending ${target})
  set(seen "")
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    if(current IN_LIST ARG_FORBIDDEN)
      message(FATAL_ERROR "${target} must not link ${current}, but it reaches it through its "
                          "libraries (looked at, in order: ${seen})")
    endif()
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      list(APPEND pending ${aliased})
      continue()
    endif()
    get_target_property(direct ${current} LINK_LIBRARIES)
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    foreach(library IN LISTS direct interface)
      # $<LINK_ONLY:x> is how CMake records the private libraries of a static library.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" library "${library}")
      if(library AND TARGET ${library})
        list(APPEND pending ${library})
      endif()
    endforeach()
  endwhile()
endfunction()

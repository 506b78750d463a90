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

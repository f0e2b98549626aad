# Helpers shared by every folder's CMakeLists.txt.
#
# Includes are written from the repository root ("engine/cos/cos_obj.h"), so every library
# puts the root on its public include path. A folder includes only what the "May use:" line
# of its README.md names, and links only the libraries of those folders; the test LayerCheck
# (tests/tools/check_layers.py) checks both.

# tesk_add_library(NAME [SOURCES ...] [LINK ...])
# Without SOURCES, every .cpp of the calling folder is compiled (new files join on the next configure).
function(tesk_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(ARG_LINK)
    target_link_libraries(${name} PUBLIC ${ARG_LINK})
  endif()
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# tesk_add_gtest(NAME [SOURCES ...] LINK ...)
# One test program; its cases are discovered by CTest when the tests run (not at build time).
# Without SOURCES, every .cpp of the calling folder is compiled.
function(tesk_add_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LINK" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  # Tests build without warnings, and stay so: a new one fails the build.
  target_compile_options(${name} PRIVATE -Werror)
  target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    TESK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TESK_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
    TESK_BINARY_DIR="${PROJECT_BINARY_DIR}"
    TESKPROBE_PATH="$<TARGET_FILE:teskprobe>")
  add_dependencies(${name} teskprobe)
  # Each variable goes in as a property of its own: gtest_discover_tests splits a value that
  # holds ";" into separate words, which dropped TESK_TEST_TMP, so the tests' scratch folders
  # fell back to fixed names in the shared temporary folder, where concurrent runs of other
  # build trees overwrote them.
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/test-tmp)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT}
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
               ENVIRONMENT_MODIFICATION "TESK_TEST_TMP=set:${PROJECT_BINARY_DIR}/test-tmp")
endfunction()

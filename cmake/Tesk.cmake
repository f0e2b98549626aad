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

# tesk_delay_load(TARGET LIBRARY <imported target, file or library name> [DATA <symbol> ...])
# The program TARGET opens the shared library at the first call of one of its functions instead
# of at start (base/delay_load.h): it links stubs of the library's functions, written by
# cmake/delay_load_stubs.py, and the library is no longer named as needed. DATA names the
# library's data the program refers to (vtables of classes with inline constructors); they are
# copied in when the library opens. Data not named makes the library needed at start again,
# which the converter's tests catch. Without TESK_DELAY_LOAD the library is linked as usual.
function(tesk_delay_load target)
  cmake_parse_arguments(ARG "" "LIBRARY" "DATA" ${ARGN})
  if(NOT TESK_DELAY_LOAD)
    return()
  endif()
  set(depends "")
  if(TARGET ${ARG_LIBRARY})
    set(file "$<TARGET_FILE:${ARG_LIBRARY}>")
    get_target_property(imported ${ARG_LIBRARY} IMPORTED)
    if(NOT imported)
      set(depends ${ARG_LIBRARY})
    endif()
  elseif(IS_ABSOLUTE "${ARG_LIBRARY}")
    set(file "${ARG_LIBRARY}")
  else()
    string(MAKE_C_IDENTIFIER "TESK_DELAY_${ARG_LIBRARY}" variable)
    find_library(${variable} NAMES ${ARG_LIBRARY} REQUIRED)
    set(file "${${variable}}")
  endif()
  string(MAKE_C_IDENTIFIER "${ARG_LIBRARY}" id)
  set(stubs ${CMAKE_CURRENT_BINARY_DIR}/delay_load/${target}_${id}.S)
  add_custom_command(OUTPUT ${stubs}
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/delay_load_stubs.py ${id} ${file} ${stubs} ${ARG_DATA}
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/delay_load_stubs.py ${file} ${depends}
    COMMENT "Stubs of ${ARG_LIBRARY} for ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${stubs})
  # The stubs come before the libraries on the command line, so the library itself supplies
  # nothing and --as-needed leaves it out; --gc-sections drops the stubs nobody calls.
  target_link_options(${target} PRIVATE -Wl,--as-needed -Wl,--gc-sections)
  target_link_libraries(${target} PRIVATE tesk_base ${CMAKE_DL_LIBS})
endfunction()

# Helpers shared by every folder.
#
# vx_codec_library(name DIR dirs... DEPS ...): a static library of every .cpp in
#   the dirs that is not a test, benchmark, fuzz target or test-only source.
# vx_tests(DIR dir [TESTONLY_DIRS dirs...] DEPS ...): one test program for
#   each *_test.cpp in dir, linked with GoogleTest, the *_testonly.cpp of dir
#   (and of TESTONLY_DIRS) and the given libraries,
#   registered with ctest. Programs named *_threads_test also carry the label
#   "threads", which the ThreadSanitizer tree runs.
# vx_gui_test(name): the Windows test `name` drives windows with real input:
#   it runs alone (real input is timing-sensitive under load).
# vx_no_display_test(name): the Windows test `name` runs without any display,
#   in a Wine prefix of its own (a desktop started without a display would
#   leave every later window of the prefix's session without one).

function(vx_codec_library name)
  cmake_parse_arguments(A "" "" "DIR;DEPS" ${ARGN})
  set(srcs "")
  foreach(d ${A_DIR})
    file(GLOB s CONFIGURE_DEPENDS ${d}/*.cpp)
    list(APPEND srcs ${s})
  endforeach()
  list(FILTER srcs EXCLUDE REGEX "_(test|bench|fuzz|testonly)\\.cpp$")
  if(NOT srcs)
    # A layer whose sources have not arrived yet.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/codec)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/codec)
  target_compile_options(${name} PRIVATE ${VX_CODEC_FLAGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

# Programs that link the plug-in's code import ZEPDEC_32.dll, which the build
# keeps in the plugin folder: every Windows test finds it on Wine's path.
set(VX_TEST_WINEPATH "WINEPATH=Z:${CMAKE_BINARY_DIR}/plugin")

function(vx_add_test name)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name} ${ARGN})
    # Every Windows test sees the tree's virtual display: the first Wine
    # process of a session starts the desktop on the display it was given.
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "wine;xvfb"
      ENVIRONMENT "VX_WINEPREFIX=${VX_WINEPREFIX};VX_XVFB_DIR=${VX_XVFB_DIR};${VX_TEST_WINEPATH}")
  else()
    add_test(NAME ${name} COMMAND ${name} ${ARGN})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()

function(vx_tests)
  cmake_parse_arguments(A "" "DIR" "TESTONLY_DIRS;DEPS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${A_DIR}/*_test.cpp)
  set(testonly "")
  foreach(d ${A_DIR} ${A_TESTONLY_DIRS})
    file(GLOB s CONFIGURE_DEPENDS ${d}/*_testonly.cpp)
    list(APPEND testonly ${s})
  endforeach()
  foreach(t ${tests})
    get_filename_component(n ${t} NAME_WE)
    add_executable(${n} ${t} ${testonly})
    target_compile_options(${n} PRIVATE ${VX_WARNINGS})
    target_compile_definitions(${n} PRIVATE VX_CORPUS_DIR="${VX_CORPUS_DIR}")
    target_link_libraries(${n} PRIVATE ${A_DEPS} vx_testsupport GTest::gtest_main Threads::Threads)
    vx_add_test(${n})
    if(n MATCHES "_threads_test$")
      set_tests_properties(${n} PROPERTIES LABELS threads)
    endif()
  endforeach()
endfunction()

function(vx_gui_test name)
  if(NOT CMAKE_CROSSCOMPILING)
    return()
  endif()
  set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
endfunction()

function(vx_no_display_test name)
  if(NOT CMAKE_CROSSCOMPILING)
    return()
  endif()
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "" TIMEOUT 600
    ENVIRONMENT "VX_WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix-nodisplay;VX_NO_DISPLAY=1;${VX_TEST_WINEPATH}")
endfunction()

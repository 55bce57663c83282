# One helper registers a GoogleTest program for both builds. Under the cross
# build CTest runs it through CMAKE_CROSSCOMPILING_EMULATOR (Wine); one ctest
# test per program keeps Wine start-ups few.
if(WIN32)
  # Debian ships the GoogleTest sources; build them with the cross compiler.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
endif()

# vg_add_gtest(NAME SOURCES src... [LIBS lib...]); every program finds the
# shared test helpers of tests/support: the byte printer, whole files and
# scratch folders, a temporary folder, the conversion's reference model, and
# (natively) the lyricsd starter, whose source a program adds itself.
function(vg_add_gtest name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
endfunction()

# vg_python_test_env(TEST... [PATH dir...]): the Python tests named find the
# scripts' vgtools package and tests/support (e2e_support), and the folders of
# PATH, through PYTHONPATH, put in front of any the caller has; they write no
# __pycache__ into the source tree.
function(vg_python_test_env)
  cmake_parse_arguments(arg "" "" "PATH" ${ARGN})
  set(changes)
  foreach(folder ${arg_PATH} ${PROJECT_SOURCE_DIR}/tests/support ${PROJECT_SOURCE_DIR}/scripts)
    list(APPEND changes "PYTHONPATH=path_list_prepend:${folder}")
  endforeach()
  list(APPEND changes "PYTHONDONTWRITEBYTECODE=set:1")
  set_property(TEST ${arg_UNPARSED_ARGUMENTS} APPEND PROPERTY ENVIRONMENT_MODIFICATION ${changes})
endfunction()

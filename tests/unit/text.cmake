# The two-buffer editor and the page conversion, with the differential test
# against the std::string model. Fixtures are read from the source tree;
# scratch files go to the build folder.
vg_add_gtest(editor_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/editor_test.cpp
  LIBS vg_text)
vg_add_gtest(conversion_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/conversion_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/conversion_reference_test.cpp
  LIBS vg_text)
target_compile_definitions(conversion_test PRIVATE
  VG_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
  VG_TEST_WORK_DIR="${CMAKE_CURRENT_BINARY_DIR}")

# On x86-64 the editor takes AVX2 loops where the processor has AVX2; this
# build of the same tests compiles the editor with its SSE2 loops only, so
# both are checked on any machine. (The 32-bit Windows build checks the plain
# memchr search.)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64" AND NOT WIN32)
  vg_add_gtest(editor_sse2_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/editor_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/conversion_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/conversion_reference_test.cpp
            ${PROJECT_SOURCE_DIR}/versegrab/text/editor.cpp
            ${PROJECT_SOURCE_DIR}/versegrab/text/conversion.cpp
    LIBS vg_files)
  target_include_directories(editor_sse2_test PRIVATE ${PROJECT_SOURCE_DIR}/versegrab/text)
  target_compile_definitions(editor_sse2_test PRIVATE VG_EDITOR_NO_AVX2
    VG_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
    VG_TEST_WORK_DIR="${CMAKE_CURRENT_BINARY_DIR}/sse2")
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/sse2)
endif()

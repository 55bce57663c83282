# The two-buffer editor and the page conversion, with the differential test
# against the std::string model; the suites that search or replace run once per
# block path this build has (memchr everywhere, SSE2 and AVX2 on x86-64, SSE2
# on 32-bit x86).
# Fixtures are read from the source tree; scratch files go to the build folder.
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


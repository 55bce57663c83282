# lyricsd's tests (native only; included from lyricsd/CMakeLists.txt): the
# parsing, text and page rules as unit tables, the bundled catalogue (search
# and the page through the module's own conversion), and the real server over loopback.
set(lyricsd_tests_dir ${PROJECT_SOURCE_DIR}/tests/lyricsd)

vg_add_gtest(lyricsd_unit_test
  SOURCES ${lyricsd_tests_dir}/request_test.cpp ${lyricsd_tests_dir}/text_test.cpp
          ${lyricsd_tests_dir}/pages_test.cpp ${lyricsd_tests_dir}/import_test.cpp
          ${lyricsd_tests_dir}/responder_test.cpp
  LIBS lyricsd_core)

# The bundled catalogue as built: every song found by the client's search, and
# every page through the module's conversion (vg_text, the module's text core).
if(TARGET vg_text)
  vg_add_gtest(lyricsd_bundled_catalogue_test
    SOURCES ${lyricsd_tests_dir}/bundled_search_test.cpp ${lyricsd_tests_dir}/page_conversion_test.cpp
    LIBS lyricsd_core vg_text)
  target_compile_definitions(lyricsd_bundled_catalogue_test PRIVATE
    LYRICSD_CATALOGUE="${CMAKE_BINARY_DIR}/catalogue.sqlite")
  add_dependencies(lyricsd_bundled_catalogue_test lyricsd_catalogue)
endif()

vg_add_gtest(lyricsd_server_test
  SOURCES ${lyricsd_tests_dir}/server_test.cpp ${lyricsd_tests_dir}/server_process.cpp
  LIBS lyricsd_core)
target_compile_definitions(lyricsd_server_test PRIVATE LYRICSD_PATH="$<TARGET_FILE:lyricsd>")
add_dependencies(lyricsd_server_test lyricsd)

# The host's own parts: track lists and their code pages, the missed-songs
# state file, the classification of a lookup, the batch summary and the text
# the dialog's lyrics box shows. One program, so under Wine it costs one start.
# Scratch files go to the build folder.
vg_add_gtest(host_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_track_list_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/host_text_encoding_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/host_missed_state_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/host_summary_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/host_shown_lyrics_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/host_lyrics_folder_test.cpp
  LIBS vg_host)
target_compile_definitions(host_test PRIVATE VG_TEST_WORK_DIR="${CMAKE_CURRENT_BINARY_DIR}")

# vghost's command line (help, usage errors) before any module is loaded; in
# the cross build through the Wine wrapper.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME vghost_usage
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/vghost_usage_test.py
                 ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:vghost>)

# Request composition, Base64 and file naming, in both builds.
vg_add_gtest(request_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/request_test.cpp LIBS vg_core)
target_include_directories(request_test PRIVATE ${CMAKE_BINARY_DIR}/versegrab/generated)
vg_add_gtest(lyrics_name_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/lyrics_name_test.cpp LIBS vg_text)

# Request composition, Base64 and file naming, in both builds.
vg_add_gtest(request_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/request_test.cpp LIBS vg_core)
vg_add_gtest(lyrics_name_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/lyrics_name_test.cpp LIBS vg_text)

# Natively: a lookup against a fixed-reply socket library, with the module's
# allocations counted through linker wrapping (works beside ASan).
if(NOT WIN32)
  add_library(allocation_fake_gensock SHARED ${CMAKE_CURRENT_LIST_DIR}/allocation_fake_gensock.cpp)
  target_link_libraries(allocation_fake_gensock PRIVATE gensock_api)
  set_target_properties(allocation_fake_gensock PROPERTIES PREFIX "" OUTPUT_NAME gensck32 SUFFIX ".so"
                        CXX_VISIBILITY_PRESET hidden
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/allocation)
  vg_add_gtest(allocation_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/allocation_test.cpp
               LIBS vg_export versegrab_api)
  set_target_properties(allocation_test PROPERTIES
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/allocation)
  target_link_options(allocation_test PRIVATE
                      -Wl,--wrap=malloc,--wrap=calloc,--wrap=realloc,--wrap=_Znwm,--wrap=_Znam)
  add_dependencies(allocation_test allocation_fake_gensock)
endif()

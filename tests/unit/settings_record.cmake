# The settings record's read extent, against a guard page, in both builds.
vg_add_gtest(settings_record_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_record_test.cpp
             LIBS vg_export versegrab_api vg_platform_api)

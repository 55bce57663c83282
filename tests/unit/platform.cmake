# The platform layer's file calls: temporary files, and natively the fault
# plan. Scratch folders go to the build folder.
vg_add_gtest(file_system_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_system_test.cpp LIBS vg_files)
target_compile_definitions(file_system_test PRIVATE VG_TEST_WORK_DIR="${CMAKE_CURRENT_BINARY_DIR}")

# The text codec (codec/): its UTF-8, Windows-1252, escape and JSON tables,
# natively and under Wine.
vg_add_gtest(codec_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec_test.cpp LIBS vg_codec)

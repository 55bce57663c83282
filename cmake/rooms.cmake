# Rooms: the folders of a part (lyricsd/serve, host/lists, ...) are CMake
# libraries whose links are the arrows between them. vg_room records one;
# vg_write_rooms writes the record into the build folder (rooms.tsv: folder,
# target, linked targets), where scripts/static-checks reads it to refuse an
# include of a room that the including room does not link.
function(vg_room target folder)
  set_property(GLOBAL APPEND PROPERTY vg_rooms "${target}|${folder}")
endfunction()

function(vg_write_rooms)
  get_property(rooms GLOBAL PROPERTY vg_rooms)
  set(lines "")
  foreach(room IN LISTS rooms)
    string(REPLACE "|" ";" pair "${room}")
    list(GET pair 0 target)
    list(GET pair 1 folder)
    string(APPEND lines "${folder}\t${target}\t$<JOIN:$<TARGET_PROPERTY:${target},LINK_LIBRARIES>,,>\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/rooms.tsv CONTENT "${lines}")
endfunction()

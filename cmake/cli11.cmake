# CLI11 (header-only, Debian's libcli11-dev) for every program that reads a
# command line: one target, vg_cli11. Its include folder, made in the build
# folder, holds CLI11 alone, so that the cross build sees no other header of
# the machine's own system beside it; the native build uses the same folder.
find_path(vg_cli11_root CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(vg_cli11_include ${CMAKE_BINARY_DIR}/cli11)
file(MAKE_DIRECTORY ${vg_cli11_include})
file(CREATE_LINK ${vg_cli11_root}/CLI ${vg_cli11_include}/CLI SYMBOLIC)
add_library(vg_cli11 INTERFACE)
target_include_directories(vg_cli11 SYSTEM INTERFACE ${vg_cli11_include})

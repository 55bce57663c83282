# Read by cpack before it packages (CPACK_PROJECT_CONFIG_FILE): refuses a
# package from a build that is not Release, so a zip named for a release
# always holds the release's optimised code.
if(NOT CPACK_VERSEGRAB_BUILD_TYPE STREQUAL "Release")
  message(FATAL_ERROR "the release package needs a Release build (this one is "
                      "'${CPACK_VERSEGRAB_BUILD_TYPE}'): cmake --preset windows-release")
endif()

# Warnings as errors for the project's own components. Applied target by
# target once they are defined, not as a directory-wide flag, so third-party
# code built in this tree (GoogleTest from /usr/src in the cross build) keeps
# its warnings as warnings.

# vg_warnings_as_errors(DIR...): -Werror on every compiled target defined in
# each DIR and the folders it added, when VERSEGRAB_WERROR is on.
function(vg_warnings_as_errors)
  if(NOT VERSEGRAB_WERROR)
    return()
  endif()
  foreach(dir IN LISTS ARGN)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
        target_compile_options(${target} PRIVATE -Werror)
      endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    if(subdirs)
      vg_warnings_as_errors(${subdirs})
    endif()
  endforeach()
endfunction()

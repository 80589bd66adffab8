# Warnings are errors in our own code; third-party headers come in as SYSTEM.
function(vek_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# Collects the sources of one folder (recursively) so that new files need no list edits.
function(vek_glob_sources out dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c" "${dir}/*.h")
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()

# Lists a source folder and every folder below it (areas and the rooms inside them), so that
# headers are included by their bare name wherever they live.
function(vek_area_dirs out dir)
  set(_dirs "${dir}")
  file(GLOB_RECURSE _children LIST_DIRECTORIES true CONFIGURE_DEPENDS "${dir}/*")
  foreach(_c IN LISTS _children)
    if(IS_DIRECTORY "${_c}")
      list(APPEND _dirs "${_c}")
    endif()
  endforeach()
  list(SORT _dirs)
  set(${out} ${_dirs} PARENT_SCOPE)
endfunction()

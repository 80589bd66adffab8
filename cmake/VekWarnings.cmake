# Warnings are errors in our own code; third-party headers come in as SYSTEM.
function(vek_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# Collects the sources of one folder (recursively) so that new files need no list edits.
function(vek_glob_sources out dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c" "${dir}/*.h")
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()

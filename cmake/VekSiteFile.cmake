# Installs the data files a site replaces or extends (the maker's keys in place of the shipped
# placeholders, the CONFIGURE signer list). An upgrade must not undo the site's work: a file that
# is there and differs from the one shipped is kept, unless it is still a shipped placeholder, and
# the shipped one goes beside it as "<name>.vek-new", the way packages treat changed configuration
# files. The install script includes it with SOURCE (the shipped file) and TARGET (its place below
# /opt/vek/data, DESTDIR not yet applied).
# file(INSTALL) puts DESTDIR before its destination itself; the present file is read below it.
set(_target "$ENV{DESTDIR}${TARGET}")
get_filename_component(_dir "${TARGET}" DIRECTORY)
get_filename_component(_name "${TARGET}" NAME)
set(_keep FALSE)
if(EXISTS "${_target}" AND NOT IS_DIRECTORY "${_target}")
  file(READ "${_target}" _present)
  file(READ "${SOURCE}" _shipped)
  if(NOT _present STREQUAL _shipped AND NOT _present MATCHES "^placeholder: ")
    set(_keep TRUE)
  endif()
endif()
if(_keep)
  file(INSTALL DESTINATION "${_dir}" TYPE FILE FILES "${SOURCE}" RENAME "${_name}.vek-new")
  message(STATUS "Kept the site's ${TARGET}; the shipped copy is beside it as ${_name}.vek-new")
else()
  file(INSTALL DESTINATION "${_dir}" TYPE FILE FILES "${SOURCE}")
endif()

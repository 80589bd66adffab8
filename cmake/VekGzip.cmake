# cmake -DIN=<file> -DOUT=<file> -P VekGzip.cmake: OUT becomes the gzip stream of IN.
if(NOT IN OR NOT OUT)
  message(FATAL_ERROR "VekGzip.cmake needs -DIN and -DOUT")
endif()
get_filename_component(_dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${_dir}")
file(ARCHIVE_CREATE OUTPUT "${OUT}.part" PATHS "${IN}" FORMAT raw COMPRESSION GZip)
file(RENAME "${OUT}.part" "${OUT}")

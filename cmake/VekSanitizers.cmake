if(VEK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VEK_FUZZ)
  # Coverage for the fuzz targets over our own libraries.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

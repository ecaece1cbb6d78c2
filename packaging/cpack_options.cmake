# Settings of one package generator, read by CPack when it runs that generator.
if(CPACK_GENERATOR STREQUAL "DEB")
  # The debug package takes the symbols out itself; stripped first, it would get none.
  set(CPACK_STRIP_FILES OFF)
endif()

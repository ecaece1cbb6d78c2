# What `cmake --install` puts where, and the packages CPack makes of it: a .tar.gz
# archive (a .zip on Windows) and, for a system installation, a Debian package with
# its debug symbols beside it. Included by the top-level CMakeLists.txt.

set(packaging ${PROJECT_SOURCE_DIR}/packaging)
set(packaged ${PROJECT_BINARY_DIR}/packaging)
set(QUELLBROOK_PACKAGE_CONTACT "Quellbrook developers <quellbrook@example.org>" CACHE STRING
    "Maintainer of the Debian package and author of its changelog entry")

# The release date in the man page, the changelog and the AppStream release: today,
# or the moment SOURCE_DATE_EPOCH names, as reproducible builds set it.
string(TIMESTAMP QUELLBROOK_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP QUELLBROOK_RELEASE_TIME "%a, %d %b %Y %H:%M:%S +0000" UTC)

if(QUELLBROOK_INSTALLATION STREQUAL "portable")
  # One folder: the programs and quellbrook_assets/ side by side, run in packaged
  # mode and keeping their data in "Quellbrook_Data" beside themselves when that
  # folder is writable.
  install(TARGETS ${QUELLBROOK_PROGRAMS} RUNTIME DESTINATION .)
  install(FILES ${QUELLBROOK_SHIPPED_PRODUCT_CONFIG} DESTINATION quellbrook_assets)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/schemas/ DESTINATION schemas)
else()
  install(TARGETS ${QUELLBROOK_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${QUELLBROOK_SHIPPED_PRODUCT_CONFIG}
          DESTINATION ${QUELLBROOK_INSTALL_RESOURCEDIR}/quellbrook_assets)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/schemas/
          DESTINATION ${QUELLBROOK_INSTALL_RESOURCEDIR}/schemas)

  # The man page and the changelog, compressed as Debian keeps them (no name or
  # time in the gzip header, so the bytes depend on the text alone).
  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/quellbrook)
  configure_file(${packaging}/quellbrook.1.in ${packaged}/quellbrook.1 @ONLY)
  configure_file(${packaging}/changelog.in ${packaged}/changelog @ONLY)
  foreach(text quellbrook.1 changelog)
    add_custom_command(OUTPUT ${packaged}/${text}.gz
                       COMMAND gzip -n -9 -c ${packaged}/${text} > ${packaged}/${text}.gz
                       DEPENDS ${packaged}/${text} VERBATIM)
  endforeach()
  add_custom_target(quellbrook_documents ALL
                    DEPENDS ${packaged}/quellbrook.1.gz ${packaged}/changelog.gz)
  install(FILES ${packaged}/quellbrook.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${packaging}/copyright ${packaged}/changelog.gz DESTINATION ${doc_dir})

  # The desktop's entry, icons and software-centre description, for the window.
  if(TARGET quellbrook_gui)
    install(FILES ${packaging}/quellbrook.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    configure_file(${packaging}/quellbrook.metainfo.xml.in ${packaged}/quellbrook.metainfo.xml
                   @ONLY)
    install(FILES ${packaged}/quellbrook.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    install(FILES ${packaging}/icons/quellbrook.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
    foreach(size 16 24 32 48 64 128 256)
      install(FILES ${packaging}/icons/quellbrook-${size}.png
              DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
              RENAME quellbrook.png)
    endforeach()
  endif()
endif()

set(CPACK_PACKAGE_NAME Quellbrook)
set(CPACK_PACKAGE_VENDOR Quellbrook)
set(CPACK_PACKAGE_CONTACT ${QUELLBROOK_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compare two tables by key and report every difference")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# Packages hold stripped programs. The Debian package strips its own, keeping the
# symbols for its debug package (quellbrook-dbgsym), so packaging/cpack_options.cmake
# turns this off for it.
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${packaging}/cpack_options.cmake)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
elseif(QUELLBROOK_INSTALLATION STREQUAL "system")
  set(CPACK_GENERATOR TGZ DEB)
else()
  set(CPACK_GENERATOR TGZ)
endif()

set(CPACK_DEBIAN_PACKAGE_NAME quellbrook)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies from the libraries the program links, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# xdg-open opens the reports from the window.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
file(READ ${packaging}/description.txt description)
string(STRIP "${description}" description)
# The summary comes first by itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${description}")
include(CPack)

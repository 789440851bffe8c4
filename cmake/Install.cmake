# Installation: the program in libexec/, a launcher on the PATH that starts it from its media
# folder, the media in share/shadowmap/, a desktop entry and the icon in the icon theme.
include(GNUInstallDirs)

set(SHADOWMAP_DATADIR ${CMAKE_INSTALL_DATADIR}/shadowmap)
set(SHADOWMAP_LIBEXECDIR ${CMAKE_INSTALL_LIBEXECDIR}/shadowmap)

if(TARGET shadowmap)
  install(TARGETS shadowmap RUNTIME DESTINATION ${SHADOWMAP_LIBEXECDIR})

  file(RELATIVE_PATH LAUNCHER_MEDIA_RELATIVE /${CMAKE_INSTALL_BINDIR} /${SHADOWMAP_DATADIR}/media)
  file(RELATIVE_PATH LAUNCHER_EXE_RELATIVE /${CMAKE_INSTALL_BINDIR} /${SHADOWMAP_LIBEXECDIR}/shadowmap)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/launcher.sh.in ${PROJECT_BINARY_DIR}/packaging/shadowmap @ONLY)
  install(PROGRAMS ${PROJECT_BINARY_DIR}/packaging/shadowmap DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/media/ DESTINATION ${SHADOWMAP_DATADIR}/media
  FILES_MATCHING PATTERN "*.x" PATTERN "*.fx" PATTERN "*.bmp" PATTERN "*.png" PATTERN "*.jpg"
  PATTERN "*.tga" PATTERN "*.dds")
install(FILES ${PROJECT_SOURCE_DIR}/packaging/shadowmap.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 48 128 256)
  set(icon ${PROJECT_SOURCE_DIR}/packaging/icons/shadowmap-${size}.png)
  if(EXISTS ${icon})
    install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME shadowmap.png)
  endif()
endforeach()

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME shadowmap)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "shadowmap developers <shadowmap@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Real-time shadow-mapping demonstration")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A car circles a chess board under a light; its shadow is computed every frame\n through a 2048 x 2048 floating-point shadow map, drawn by a software rasteriser or OpenGL.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time rather than linked, so not found by the shared-library scan.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2, fontconfig, libegl1, libegl-mesa0, libgl1-mesa-dri")
set(CPACK_STRIP_FILES ON)
include(CPack)

# Installation: the program in libexec/, a launcher on the PATH that starts it from its media
# folder, the media in share/shadowmap/, a desktop entry and the icons in the icon theme, the man
# page, the licence and changelogs in share/doc/shadowmap/; and the Debian package of it all.
include(GNUInstallDirs)

set(SHADOWMAP_DATADIR ${CMAKE_INSTALL_DATADIR}/shadowmap)
set(SHADOWMAP_LIBEXECDIR ${CMAKE_INSTALL_LIBEXECDIR}/shadowmap)
set(SHADOWMAP_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/shadowmap)
set(SHADOWMAP_MAINTAINER "Shadow Map maintainers <maintainers@shadowmap.example>")
# The Debian revision of the package: the program's own version is the part before it.
set(SHADOWMAP_DEBIAN_REVISION 1)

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
foreach(size 16 24 32 48 128 256)
  set(icon ${PROJECT_SOURCE_DIR}/packaging/icons/shadowmap-${size}.png)
  if(EXISTS ${icon})
    install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME shadowmap.png)
  endif()
endforeach()
if(EXISTS ${PROJECT_SOURCE_DIR}/packaging/icons/shadowmap.svg)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/icons/shadowmap.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

# The man page and the changelogs, compressed without a time stamp as Debian wants them.
find_package(Git QUIET)
set(SHADOWMAP_BUILD_NOTE "Build from a source tree outside git.")
set(SHADOWMAP_CHANGELOG_DATE "")
if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%h%n%aD
    OUTPUT_VARIABLE head RESULT_VARIABLE head_status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(head_status EQUAL 0 AND head MATCHES "^([0-9a-f]+)\n(.+)$")
    set(SHADOWMAP_BUILD_NOTE "Build of commit ${CMAKE_MATCH_1} of the project's repository.")
    set(SHADOWMAP_CHANGELOG_DATE ${CMAKE_MATCH_2})
  endif()
endif()
if(NOT SHADOWMAP_CHANGELOG_DATE)
  string(TIMESTAMP SHADOWMAP_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/shadowmap.6 ${PROJECT_BINARY_DIR}/packaging/shadowmap.6 @ONLY)
# The packages made before the version followed the repository were all 0.1.0-1.
set(SHADOWMAP_CHANGELOG_HISTORY "")
if(NOT SHADOWMAP_VERSION_STRING STREQUAL "0.1.0")
  set(SHADOWMAP_CHANGELOG_HISTORY "\n
shadowmap (0.1.0-1) unstable; urgency=medium

  * The packages from before the version followed git, all numbered 0.1.0.

 -- ${SHADOWMAP_MAINTAINER}  Sun, 20 Dec 2026 00:00:00 +0000")
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.Debian.in ${PROJECT_BINARY_DIR}/packaging/changelog.Debian @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_BINARY_DIR}/packaging/changelog COPYONLY)
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(compressed "")
foreach(file shadowmap.6 changelog.Debian changelog)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/${file}.gz
    COMMAND ${GZIP_EXECUTABLE} -9nkf ${PROJECT_BINARY_DIR}/packaging/${file}
    DEPENDS ${PROJECT_BINARY_DIR}/packaging/${file}
    VERBATIM)
  list(APPEND compressed ${PROJECT_BINARY_DIR}/packaging/${file}.gz)
endforeach()
add_custom_target(packaging_files ALL DEPENDS ${compressed})
install(FILES ${PROJECT_BINARY_DIR}/packaging/shadowmap.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
              ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz
              ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${SHADOWMAP_DOCDIR})

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME shadowmap)
set(CPACK_PACKAGE_VERSION ${SHADOWMAP_VERSION_STRING})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${SHADOWMAP_DEBIAN_REVISION})
set(CPACK_PACKAGE_CONTACT "${SHADOWMAP_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SHADOWMAP_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time shadow-mapping demonstration")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A car circles a chess board under a light. Its shadow is computed every\nframe through a 2048 x 2048 floating-point shadow map, drawn by a software\nrasteriser or through OpenGL.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time rather than linked, so not found by the shared-library scan.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2, fontconfig, libegl1, libegl-mesa0, libgl1-mesa-dri")
# A Wayland desktop runs the program on X through XWayland (the window layer takes X wherever
# DISPLAY is set), and XWayland is a package of its own.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xwayland")
set(CPACK_STRIP_FILES ON)
# Directories and files as Debian wants them, whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)

# The version, from the repository: the newest tag vX.Y.Z reachable from HEAD (or the project's
# own version when there is none), then "+gitN.HASH" with N the commit count of HEAD, so that every
# later commit gives a higher Debian version. HEAD exactly on a tag gives X.Y.Z alone. Outside a
# git checkout (a source tarball) the version is the project's, or SHADOWMAP_VERSION when given.
#
# Included at configure time it sets SHADOWMAP_VERSION_STRING. Run as a script,
#   cmake -DSOURCE_DIR=... -DBASE=X.Y.Z [-DREV=commit] [-DOUTPUT=file.h] [-DFALLBACK=...] -P Version.cmake
# it prints the version (of REV, default HEAD), or with OUTPUT writes a header defining SHADOWMAP_VERSION (rewritten
# only when it changes, so that the build recompiles only then).

function(shadowmap_version_of source_dir base rev out)
  set(version ${base})
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS ${source_dir}/.git)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${source_dir} rev-list --count ${rev}
      OUTPUT_VARIABLE count RESULT_VARIABLE count_status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${source_dir} rev-parse --short=9 ${rev}
      OUTPUT_VARIABLE hash RESULT_VARIABLE hash_status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${source_dir} describe --tags --long --match "v[0-9]*" ${rev}
      OUTPUT_VARIABLE described RESULT_VARIABLE described_status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(count_status EQUAL 0 AND hash_status EQUAL 0)
      set(since_tag -1)
      if(described_status EQUAL 0 AND described MATCHES "^v([0-9]+(\\.[0-9]+)*)-([0-9]+)-g[0-9a-f]+$")
        set(version ${CMAKE_MATCH_1})
        set(since_tag ${CMAKE_MATCH_3})
      endif()
      if(NOT since_tag EQUAL 0)
        set(version "${version}+git${count}.${hash}")
      endif()
    endif()
  endif()
  set(${out} ${version} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  if(FALLBACK)
    set(BASE ${FALLBACK})
    set(version ${FALLBACK})
  else()
    if(NOT REV)
      set(REV HEAD)
    endif()
    shadowmap_version_of(${SOURCE_DIR} ${BASE} ${REV} version)
  endif()
  if(OUTPUT)
    set(text "// Made by the build from the repository's state.\n#define SHADOWMAP_VERSION \"${version}\"\n")
    set(old "")
    if(EXISTS ${OUTPUT})
      file(READ ${OUTPUT} old)
    endif()
    if(NOT old STREQUAL text)
      file(WRITE ${OUTPUT} "${text}")
    endif()
  else()
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${version}")
  endif()
else()
  set(SHADOWMAP_VERSION "" CACHE STRING "The version to build (empty: from the repository)")
  if(SHADOWMAP_VERSION)
    set(SHADOWMAP_VERSION_STRING ${SHADOWMAP_VERSION})
  else()
    shadowmap_version_of(${PROJECT_SOURCE_DIR} ${PROJECT_VERSION} HEAD SHADOWMAP_VERSION_STRING)
  endif()
  # The program's header is made at every build, so that --version follows new commits without
  # a new configure; the package's version is the configure-time one (scripts/package configures).
  set(SHADOWMAP_VERSION_HEADER ${PROJECT_BINARY_DIR}/version/shadowmap_version.h)
  add_custom_target(shadowmap_version
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DBASE=${PROJECT_VERSION}
            -DFALLBACK=${SHADOWMAP_VERSION} -DOUTPUT=${SHADOWMAP_VERSION_HEADER}
            -P ${CMAKE_CURRENT_LIST_DIR}/Version.cmake
    BYPRODUCTS ${SHADOWMAP_VERSION_HEADER}
    COMMENT "Version from the repository"
    VERBATIM)
endif()

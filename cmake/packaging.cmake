# Install rules and the Debian package.
#
# Every destination is relative, so CMAKE_INSTALL_PREFIX (and DESTDIR) decide
# where things go: `cmake --install build --prefix ~/.local` works as well as
# the package's /usr. Only houndd, its documentation and its systemd units
# are installed; the tests, benchmarks and fuzz targets stay in the build
# tree.
include(GNUInstallDirs)

install(TARGETS houndd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages are compressed at build time, as Debian ships them; gzip -n
# leaves out the name and time stamp so that rebuilds give the same bytes.
# The globs are re-checked at every build, so a page, example or document
# added later is picked up without a manual re-configure.
file(GLOB OREHOUND_MANPAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.1)
find_program(OREHOUND_GZIP gzip)
set(OREHOUND_MAN_OUTPUTS "")
foreach(page IN LISTS OREHOUND_MANPAGES)
  get_filename_component(page_name ${page} NAME)
  if(OREHOUND_GZIP)
    set(copy ${CMAKE_BINARY_DIR}/man/${page_name})
    add_custom_command(OUTPUT ${copy}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${page} ${copy}
      COMMAND ${OREHOUND_GZIP} -9nf ${copy}
      DEPENDS ${page}
      COMMENT "Compressing manual page ${page_name}"
      VERBATIM)
    list(APPEND OREHOUND_MAN_OUTPUTS ${copy}.gz)
    install(FILES ${copy}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
if(OREHOUND_MAN_OUTPUTS)
  add_custom_target(manpages ALL DEPENDS ${OREHOUND_MAN_OUTPUTS})
endif()

# CMAKE_INSTALL_DOCDIR is share/doc/orehound.
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/SECURITY.md
  ${CMAKE_SOURCE_DIR}/packaging/debian/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The systemd units go to lib/systemd/system under the prefix, where systemd
# looks for them under /usr and /usr/local alike; nothing enables them. Their
# ExecStart names /usr/bin/houndd, rewritten at install time for the prefix
# in use (cpack installs with its own).
set(OREHOUND_UNITS ${CMAKE_SOURCE_DIR}/examples/houndd.service
  ${CMAKE_SOURCE_DIR}/examples/fleet/houndd@.service)
install(CODE "
  foreach(unit ${OREHOUND_UNITS})
    get_filename_component(name \${unit} NAME)
    file(READ \${unit} text)
    string(REPLACE \"ExecStart=/usr/bin/houndd\" \"ExecStart=\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/houndd\" text \"\${text}\")
    file(WRITE ${CMAKE_BINARY_DIR}/units/\${name} \"\${text}\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE
      PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
      FILES ${CMAKE_BINARY_DIR}/units/\${name})
  endforeach()")
foreach(dir examples docs)
  file(GLOB_RECURSE dir_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*)
  if(dir_files)
    install(DIRECTORY ${CMAKE_SOURCE_DIR}/${dir} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
endforeach()

# The .deb: `cpack` in the build directory, or `cmake --build build --target
# package`, writes orehound_<version>-1_<arch>.deb there.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orehound)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "orehound developers")
# An address on localhost, the default before, is refused by lintian: a
# build tree that still holds it takes the new default.
if(OREHOUND_PACKAGE_MAINTAINER STREQUAL "orehound developers <orehound@localhost>")
  unset(OREHOUND_PACKAGE_MAINTAINER CACHE)
endif()
set(OREHOUND_PACKAGE_MAINTAINER "orehound maintainers <maintainers@users.noreply.c-seed-4a59cdc2.example>"
  CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${OREHOUND_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${OREHOUND_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "multi-threaded CPU miner for scrypt and SHA-256d proof of work")
set(CPACK_PACKAGE_DESCRIPTION
  "houndd searches for Bitcoin-style proof of work, scrypt(N,1,1) or SHA-256d, on
every processor core. It takes work from getwork and getblocktemplate
(solo mining to a payout address) servers over HTTP JSON-RPC, with long
polling, or from Stratum pools, optionally over TLS and through an HTTP or
SOCKS proxy. An offline benchmark mode measures the hash rate.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Debug information stays in the build tree; the packaged binary is stripped.
set(CPACK_STRIP_FILES ON)
# The runtime dependencies come from the libraries houndd is linked with,
# with the versions the build needed; CPack also needs the file utility for
# it. Without either (dpkg-dev, file) the names are given by hand,
# unversioned.
find_program(OREHOUND_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(OREHOUND_FILE file)
if(OREHOUND_DPKG_SHLIBDEPS AND OREHOUND_FILE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libcurl4, libgcc-s1, libjansson4, libstdc++6")
endif()
# A Debian package carries its changelog, compressed like the manual pages;
# it is added to the package's tree only (see debian_changelog.cmake).
if(OREHOUND_GZIP)
  set(OREHOUND_DEBIAN_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
  add_custom_command(OUTPUT ${OREHOUND_DEBIAN_CHANGELOG}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/packaging/debian/changelog
      ${CMAKE_BINARY_DIR}/packaging/changelog.Debian
    COMMAND ${OREHOUND_GZIP} -9nf ${CMAKE_BINARY_DIR}/packaging/changelog.Debian
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/debian/changelog
    COMMENT "Compressing the Debian changelog"
    VERBATIM)
  add_custom_target(debian_changelog ALL DEPENDS ${OREHOUND_DEBIAN_CHANGELOG})
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/debian_changelog.cmake)
  set(CPACK_OREHOUND_DEBIAN_CHANGELOG ${OREHOUND_DEBIAN_CHANGELOG})
  set(CPACK_OREHOUND_DOCDIR ${CMAKE_INSTALL_DOCDIR})
endif()
include(CPack)

# The package test builds the .deb into a directory of its own and runs the
# houndd it holds; the install test installs under temporary prefixes. Both
# write the build tree's install_manifest.txt, so they never run together.
if(BUILD_TESTING)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  foreach(check deb install)
    add_test(NAME package.${check}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/package/test_package.py ${check}
        --source-dir ${CMAKE_SOURCE_DIR} --build-dir ${CMAKE_BINARY_DIR}
        --cmake ${CMAKE_COMMAND} --cpack ${CMAKE_CPACK_COMMAND}
        --version ${PROJECT_VERSION})
    set_tests_properties(package.${check} PROPERTIES LABELS package SKIP_RETURN_CODE 77
      TIMEOUT 300 RESOURCE_LOCK orehound_install_manifest)
  endforeach()
endif()

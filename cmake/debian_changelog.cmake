# Run by cpack after it has installed into its staging tree and before it
# builds the package: adds the compressed Debian changelog to the package's
# documentation directory. A plain `cmake --install` has no use for it.
set(dest ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_OREHOUND_DOCDIR})
file(COPY ${CPACK_OREHOUND_DEBIAN_CHANGELOG} DESTINATION ${dest}
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

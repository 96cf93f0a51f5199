# What `cmake --install` adds to the tools, and the release archives CPack makes of it.
#
# Every tree installs the CMake package (lib/cmake/Stagelift) and the README. The native
# tree also installs the Installer.exe of a Windows tree beside its packer, since the
# Linux packer needs a launcher to pack but cannot build one: STAGELIFT_WINDOWS_TREE is
# that tree, by default the sibling tree that tools/build.sh and tools/release.sh make.
#
# CPack makes stagelift-<version>-Linux.tar.gz and stagelift_<version>_<arch>.deb of a
# native tree and stagelift-<version>-win32.zip of a Windows tree; tools/release.sh runs
# it on trees built for release.
include(CMakePackageConfigHelpers)

set(package_build ${PROJECT_BINARY_DIR}/package)
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/StageliftConfig.cmake.in ${package_build}/StageliftConfig.cmake
  INSTALL_DESTINATION ${STAGELIFT_INSTALL_CMAKEDIR}
  PATH_VARS STAGELIFT_INSTALL_BINDIR STAGELIFT_INSTALL_LAUNCHERDIR
  NO_SET_AND_CHECK_MACRO)
# Any 1.x satisfies find_package(Stagelift 1). The package holds programs for the build
# host, not libraries, so it suits a project of any pointer size, a cross-compiled one too.
write_basic_package_version_file(${package_build}/StageliftConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${package_build}/StageliftConfig.cmake
              ${package_build}/StageliftConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/StageliftAddInstaller.cmake
        DESTINATION ${STAGELIFT_INSTALL_CMAKEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${STAGELIFT_INSTALL_DOCDIR})

if(NOT WIN32)
  install(FILES ${STAGELIFT_WINDOWS_TREE}/src/bootstrap/Installer.exe
          DESTINATION ${STAGELIFT_INSTALL_LAUNCHERDIR})
endif()

set(CPACK_PACKAGE_NAME stagelift)
set(CPACK_PACKAGE_VENDOR Quenvarl)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Self-extracting installer launcher for 32-bit Windows, and its packer")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "stagelift-pack appends a vendor's setup program and files to Installer.exe, a tiny\n"
       "windowless 32-bit Windows launcher that unpacks them and starts the program. With a\n"
       "CMake package whose stagelift_add_installer() packs in a project's build.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_VERBATIM_VARIABLES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_SYSTEM_NAME Linux)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER Quenvarl)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  # The dependencies of the packer (the C and C++ runtimes; zlib is linked in) are read
  # off the binary by dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)

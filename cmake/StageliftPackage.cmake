# What `cmake --install` adds to the tools, and the release archives CPack makes of it.
#
# Every tree installs the CMake package (lib/cmake/Stagelift), the documentation, the
# manual page and the bash completion. The native tree also installs the Installer.exe of
# a Windows tree beside its packer, since the Linux packer needs a launcher to pack but
# cannot build one: STAGELIFT_WINDOWS_TREE is that tree, by default the sibling tree that
# tools/build.sh and tools/release.sh make.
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
# The mingw toolchain file goes beside the package, so that a vendor builds its setup
# program for 32-bit Windows with -DCMAKE_TOOLCHAIN_FILE=<prefix>/lib/cmake/Stagelift/
# toolchain-mingw-i686.cmake instead of writing one.
install(FILES ${package_build}/StageliftConfig.cmake
              ${package_build}/StageliftConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/StageliftAddInstaller.cmake
              ${PROJECT_SOURCE_DIR}/cmake/toolchain-mingw-i686.cmake
        DESTINATION ${STAGELIFT_INSTALL_CMAKEDIR})

# The maintainer named in the .deb, its changelog and its copyright file. A vendor who
# repackages the tools sets their own: -DCPACK_PACKAGE_CONTACT="Name <address>".
set(CPACK_PACKAGE_CONTACT "Quenvarl Stagelift Maintainers <stagelift@quenvarl.example>"
    CACHE STRING "The packages' maintainer, as \"Name <address>\"")
set(STAGELIFT_MAINTAINER ${CPACK_PACKAGE_CONTACT})

# Writes `input` compressed as Debian's tools do (-9, no name or time in the header, so
# that the same text gives the same bytes) to `output`.
function(stagelift_gzip input output)
  execute_process(COMMAND gzip -9nc ${input} OUTPUT_FILE ${output} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${input}: ${status}")
  endif()
endfunction()

# Writes the Markdown file `source` (of this source tree) to `output` for the documentation
# folder of an archive, which holds `installed`: pairs of a file of the source tree and its
# name there. A relative link to one of them is rewritten to its name there; a link to
# anything else, which is not installed, becomes its text and the file's place in the
# source ("text (`docs/development.md` in stagelift's source)", or "`path` in stagelift's
# source" for a link whose text is its path).
function(stagelift_installed_markdown source output)
  set(installed ${ARGN})
  file(READ ${source} text)
  get_filename_component(directory ${source} DIRECTORY)
  string(REGEX MATCHALL "\\[[^]]*\\]\\([^)#:][^):]*\\)" links "${text}")
  list(REMOVE_DUPLICATES links)
  foreach(link IN LISTS links)
    string(REGEX MATCH "^\\[([^]]*)\\]\\(([^)#]*)(#[^)]*)?\\)$" parts "${link}")
    set(label "${CMAKE_MATCH_1}")
    set(anchor "${CMAKE_MATCH_3}")
    get_filename_component(target "${directory}/${CMAKE_MATCH_2}" ABSOLUTE)
    file(RELATIVE_PATH target ${PROJECT_SOURCE_DIR} "${target}")
    list(FIND installed "${target}" at)
    if(at GREATER_EQUAL 0)
      math(EXPR at "${at} + 1")
      list(GET installed ${at} name)
      string(REPLACE "${link}" "[${label}](${name}${anchor})" text "${text}")
    else()
      # A label that is the path already says where the file is.
      string(REPLACE "`" "" plain "${label}")
      string(REGEX REPLACE "/$" "" plain "${plain}")
      if(plain STREQUAL target)
        string(REPLACE "${link}" "${label} in stagelift's source" text "${text}")
      else()
        string(REPLACE "${link}" "${label} (`${target}` in stagelift's source)" text "${text}")
      endif()
    endif()
  endforeach()
  file(WRITE ${output} "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()

# The documentation every archive carries: the README and the vendor's guide (their links
# made to work there), the licence, the copyright file
# (Debian's machine-readable form: our licence, and those of the libraries the Windows
# programs carry), the changelog, the manual page and the bash completion, where
# bash-completion looks for it under any prefix on the PATH.
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${package_build}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${package_build}/changelog @ONLY)
stagelift_gzip(${package_build}/changelog ${package_build}/changelog.gz)
configure_file(${PROJECT_SOURCE_DIR}/pack/stagelift-pack.1.in ${package_build}/stagelift-pack.1
               @ONLY)
stagelift_gzip(${package_build}/stagelift-pack.1 ${package_build}/stagelift-pack.1.gz)
set(installed_docs README.md README.md docs/vendor-guide.md vendor-guide.md LICENSE LICENSE)
foreach(document IN ITEMS README.md docs/vendor-guide.md)
  get_filename_component(name ${document} NAME)
  stagelift_installed_markdown(${PROJECT_SOURCE_DIR}/${document} ${package_build}/${name}
                               ${installed_docs})
endforeach()
install(FILES ${package_build}/README.md ${package_build}/vendor-guide.md
              ${PROJECT_SOURCE_DIR}/LICENSE ${package_build}/copyright
              ${package_build}/changelog.gz
        DESTINATION ${STAGELIFT_INSTALL_DOCDIR})
install(FILES ${package_build}/stagelift-pack.1.gz DESTINATION ${STAGELIFT_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/pack/stagelift-pack.bash
        DESTINATION ${STAGELIFT_INSTALL_COMPLETIONDIR} RENAME stagelift-pack)

if(NOT WIN32)
  install(FILES ${STAGELIFT_WINDOWS_TREE}/src/bootstrap/Installer.exe
          DESTINATION ${STAGELIFT_INSTALL_LAUNCHERDIR})
endif()

set(CPACK_PACKAGE_NAME stagelift)
set(CPACK_PACKAGE_VENDOR Quenvarl)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Self-extracting installer launcher for 32-bit Windows, and its packer")
# Debian's control file keeps a description's lines within 80 columns.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "stagelift-pack appends a vendor's setup program and files to Installer.exe,\n"
       "a tiny windowless 32-bit Windows launcher that unpacks them and starts the\n"
       "program. With a CMake package whose stagelift_add_installer() packs in a\n"
       "project's build.")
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
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  # The dependencies of the packer (the C and C++ runtimes, zlib and every other shared
  # library it links) are read off the binary by dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)

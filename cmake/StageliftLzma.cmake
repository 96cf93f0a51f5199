# Defines the imported targets of liblzma, or stops with a message when it is missing:
#  - Lzma::Decoder, for Installer.exe: in the Windows tree the static decoder-only library
#    (LZMA2 and x86, no encoders) that tools/liblzma-win.sh builds; in the native tree
#    Debian's shared liblzma, which the tests and the fuzzer link.
#  - Lzma::Lzma, for the packer: in the Windows tree the full static library of the same
#    version, with encoders; in the native tree Debian's shared liblzma (liblzma-dev), so
#    that the package's dependencies name liblzma5.
# A static liblzma wants LZMA_API_STATIC defined wherever lzma.h is included; the Windows
# targets carry it.
if(WIN32)
  set(STAGELIFT_LZMA_PREFIX /usr/local/i686-w64-mingw32 CACHE PATH
      "Where tools/liblzma-win.sh installed liblzma for Windows")
  find_path(LZMA_INCLUDE_DIR lzma.h PATHS ${STAGELIFT_LZMA_PREFIX}/include NO_DEFAULT_PATH
            NO_CMAKE_FIND_ROOT_PATH)
  find_library(LZMA_LIBRARY liblzma.a PATHS ${STAGELIFT_LZMA_PREFIX}/lib NO_DEFAULT_PATH
               NO_CMAKE_FIND_ROOT_PATH)
  # Which decoder build Installer.exe (and the yardstick, so that the benchmark's ratios
  # stay fair) links: "small" (liblzma-decoder.a, --enable-small) or "fast"
  # (liblzma-decoder-fast.a, built for speed).
  set(STAGELIFT_LAUNCHER_LZMA small CACHE STRING "small or fast: the launcher's liblzma build")
  set_property(CACHE STAGELIFT_LAUNCHER_LZMA PROPERTY STRINGS small fast)
  if(STAGELIFT_LAUNCHER_LZMA STREQUAL "fast")
    set(decoder_file liblzma-decoder-fast.a)
  elseif(STAGELIFT_LAUNCHER_LZMA STREQUAL "small")
    set(decoder_file liblzma-decoder.a)
  else()
    message(FATAL_ERROR "STAGELIFT_LAUNCHER_LZMA is small or fast, not ${STAGELIFT_LAUNCHER_LZMA}")
  endif()
  find_library(LZMA_DECODER_LIBRARY ${decoder_file} PATHS ${STAGELIFT_LZMA_PREFIX}/lib
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  set(lzma_hint "run tools/setup.sh, which builds it with tools/liblzma-win.sh")
  set(lzma_definitions LZMA_API_STATIC)
else()
  find_path(LZMA_INCLUDE_DIR lzma.h)
  find_library(LZMA_LIBRARY NAMES liblzma.so lzma)
  set(LZMA_DECODER_LIBRARY ${LZMA_LIBRARY})
  set(lzma_hint "install liblzma-dev (tools/setup.sh does)")
  set(lzma_definitions "")
endif()
if(NOT LZMA_INCLUDE_DIR OR NOT LZMA_LIBRARY OR NOT LZMA_DECODER_LIBRARY)
  message(FATAL_ERROR "liblzma was not found: ${lzma_hint}")
endif()
add_library(Lzma::Lzma UNKNOWN IMPORTED)
set_target_properties(Lzma::Lzma PROPERTIES
                      IMPORTED_LOCATION ${LZMA_LIBRARY}
                      INTERFACE_INCLUDE_DIRECTORIES ${LZMA_INCLUDE_DIR}
                      INTERFACE_COMPILE_DEFINITIONS "${lzma_definitions}")
add_library(Lzma::Decoder UNKNOWN IMPORTED)
set_target_properties(Lzma::Decoder PROPERTIES
                      IMPORTED_LOCATION ${LZMA_DECODER_LIBRARY}
                      INTERFACE_INCLUDE_DIRECTORIES ${LZMA_INCLUDE_DIR}
                      INTERFACE_COMPILE_DEFINITIONS "${lzma_definitions}")

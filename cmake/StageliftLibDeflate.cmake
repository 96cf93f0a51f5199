# Defines the imported target LibDeflate::LibDeflate, or stops with a message when the
# library is missing.
if(WIN32)
  set(STAGELIFT_LIBDEFLATE_PREFIX /usr/local/i686-w64-mingw32 CACHE PATH
      "Where tools/libdeflate-win.sh installed libdeflate for Windows")
  find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h PATHS ${STAGELIFT_LIBDEFLATE_PREFIX}/include
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_library(LIBDEFLATE_LIBRARY libdeflate.a PATHS ${STAGELIFT_LIBDEFLATE_PREFIX}/lib
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  set(libdeflate_hint "run tools/setup.sh, which builds it with tools/libdeflate-win.sh")
else()
  find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h)
  find_library(LIBDEFLATE_LIBRARY NAMES libdeflate.so deflate)
  set(libdeflate_hint "install libdeflate-dev (tools/setup.sh does)")
endif()
if(NOT LIBDEFLATE_INCLUDE_DIR OR NOT LIBDEFLATE_LIBRARY)
  message(FATAL_ERROR "libdeflate was not found: ${libdeflate_hint}")
endif()
add_library(LibDeflate::LibDeflate UNKNOWN IMPORTED)
set_target_properties(LibDeflate::LibDeflate PROPERTIES
                      IMPORTED_LOCATION ${LIBDEFLATE_LIBRARY}
                      INTERFACE_INCLUDE_DIRECTORIES ${LIBDEFLATE_INCLUDE_DIR})

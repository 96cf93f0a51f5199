# Defines the target stagelift_json: the header-only JSON library of Debian's
# nlohmann-json3-dev, for both trees. The mingw tree must not search /usr/include, where
# the library lies beside the build host's C headers, so it gets a folder of its own that
# holds only a link to the library's headers.
find_path(NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)
if(NOT NLOHMANN_JSON_INCLUDE_DIR)
  message(FATAL_ERROR "nlohmann/json.hpp was not found: install nlohmann-json3-dev "
                      "(tools/setup.sh does)")
endif()
add_library(stagelift_json INTERFACE)
if(WIN32)
  set(json_include ${PROJECT_BINARY_DIR}/json-include)
  file(MAKE_DIRECTORY ${json_include})
  file(CREATE_LINK ${NLOHMANN_JSON_INCLUDE_DIR}/nlohmann ${json_include}/nlohmann SYMBOLIC)
  target_include_directories(stagelift_json SYSTEM INTERFACE ${json_include})
else()
  target_include_directories(stagelift_json SYSTEM INTERFACE ${NLOHMANN_JSON_INCLUDE_DIR})
endif()

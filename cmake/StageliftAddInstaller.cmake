# stagelift_add_installer(<target> OUTPUT <file> FILES <file>... [PROGRAM <file>]
#                         [ICON <file>] [VERSION_STRINGS <name>=<value>...]
#                         [FILE_VERSION <v>] [PRODUCT_VERSION <v>]
#                         [EXECUTION_LEVEL <level>] [LEVEL <0-12>])
#
# Adds <target>, built by default, which packs OUTPUT with Stagelift::stagelift-pack from
# the launcher STAGELIFT_LAUNCHER and the FILES, then PROGRAM. Each file is stored under
# its base name. The launcher starts the last stored name ending in ".exe", so PROGRAM,
# stored last, is the one started; without PROGRAM it is the last such file of FILES.
# Files may be generator expressions such as $<TARGET_FILE:setup>, each naming one file. OUTPUT is packed again
# whenever a file, the launcher, the icon or the packer changes, or the options do.
# A relative OUTPUT is taken in the current binary directory, a relative file in the
# current source directory.
#
# ICON, VERSION_STRINGS (each NAME=VALUE), FILE_VERSION, PRODUCT_VERSION and
# EXECUTION_LEVEL become stagelift-pack's --icon, --version-string, --file-version,
# --product-version and --execution-level; LEVEL becomes --level (default 9).
function(stagelift_add_installer target)
  cmake_parse_arguments(PARSE_ARGV 1 arg ""
                        "OUTPUT;PROGRAM;ICON;FILE_VERSION;PRODUCT_VERSION;EXECUTION_LEVEL;LEVEL"
                        "FILES;VERSION_STRINGS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "stagelift_add_installer(${target}): unknown arguments "
                        "${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_OUTPUT)
    message(FATAL_ERROR "stagelift_add_installer(${target}): OUTPUT is required")
  endif()
  if(NOT arg_FILES AND NOT arg_PROGRAM)
    message(FATAL_ERROR "stagelift_add_installer(${target}): FILES or PROGRAM is required")
  endif()
  if(DEFINED arg_LEVEL AND NOT arg_LEVEL MATCHES "^([0-9]|1[0-2])$")
    message(FATAL_ERROR "stagelift_add_installer(${target}): LEVEL is 0 to 12, not "
                        "\"${arg_LEVEL}\"")
  endif()
  if(NOT TARGET Stagelift::stagelift-pack OR NOT STAGELIFT_LAUNCHER)
    message(FATAL_ERROR "stagelift_add_installer(${target}): call "
                        "find_package(Stagelift) first")
  endif()

  get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR
                         "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(outputDirectory "${output}" DIRECTORY)
  get_filename_component(launcher "${STAGELIFT_LAUNCHER}" ABSOLUTE)

  set(packer "$<TARGET_FILE:Stagelift::stagelift-pack>")
  set(options -o "${output}" --launcher "${launcher}")
  set(depends "${packer}" "${launcher}")
  if(DEFINED arg_ICON)
    set(icon "${arg_ICON}")
    string(GENEX_STRIP "${icon}" plain)
    if(plain STREQUAL icon)
      get_filename_component(icon "${icon}" ABSOLUTE)
    endif()
    list(APPEND options --icon "${icon}")
    list(APPEND depends "${icon}")
  endif()
  foreach(versionString IN LISTS arg_VERSION_STRINGS)
    list(APPEND options --version-string "${versionString}")
  endforeach()
  foreach(option IN ITEMS FILE_VERSION PRODUCT_VERSION EXECUTION_LEVEL LEVEL)
    if(DEFINED arg_${option})
      string(TOLOWER "${option}" name)
      string(REPLACE "_" "-" name "${name}")
      list(APPEND options "--${name}" "${arg_${option}}")
    endif()
  endforeach()

  # Every file goes as "--name NAME FILE", which takes FILE as it stands: a path holding
  # '=' or starting with '-' is still read as a path.
  set(items)
  foreach(file IN LISTS arg_FILES arg_PROGRAM)
    string(GENEX_STRIP "${file}" plain)
    if(plain STREQUAL file)
      get_filename_component(file "${file}" ABSOLUTE)
      get_filename_component(name "${file}" NAME)
    else()
      set(name "$<PATH:GET_FILENAME,${file}>")
    endif()
    list(APPEND items --name "${name}" "${file}")
    list(APPEND depends "${file}")
  endforeach()

  file(RELATIVE_PATH shownOutput "${CMAKE_BINARY_DIR}" "${output}")
  add_custom_command(OUTPUT "${output}"
                     COMMAND "${CMAKE_COMMAND}" -E make_directory "${outputDirectory}"
                     COMMAND "${packer}" ${options} ${items}
                     DEPENDS ${depends}
                     COMMENT "Packing ${shownOutput}"
                     VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${output}")
endfunction()

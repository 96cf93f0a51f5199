# stagelift_add_installer(<target> OUTPUT <file> FILES <file>... [PROGRAM <file>]
#                         [ICON <file>] [VERSION_STRINGS <name>=<value>...]
#                         [FILE_VERSION <v>] [PRODUCT_VERSION <v>]
#                         [EXECUTION_LEVEL <level>] [CODEC zlib|xz] [LEVEL <0-12>]
#                         [CAPTION <text>] [MESSAGE <text>]
#                         [CAPTION_FOR <lang> <text>...] [MESSAGE_FOR <lang> <text>...]
#                         [INSTANCE_NAME <name>] [WORK_DIRECTORY_NAME <name>]
#                         [PASS_ARGUMENTS] [WAIT])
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
# --product-version and --execution-level; CODEC becomes --codec (default zlib; xz needs a
# launcher that reads it) and LEVEL --level (0 to 12 for zlib, 0 to 9 for xz; default 9). CAPTION,
# MESSAGE, INSTANCE_NAME and WORK_DIRECTORY_NAME become --caption, --message,
# --instance-name and --work-directory-name; CAPTION_FOR and MESSAGE_FOR take pairs of a
# language tag and a text ("CAPTION_FOR de Installation ja-JP セットアップ"), each pair one
# --caption-for or --message-for. A text cannot hold ';', which separates CMake's lists.
# PASS_ARGUMENTS and WAIT, which take no value, become --pass-arguments and --wait.
#
# Every branding argument is checked here, when the project is configured, and a wrong
# one stops it with an error that names it: the level names, the version numbers, the
# version string names, the language tags, the texts' lengths and characters. The
# packer checks them all again when it runs, the texts' UTF-8 too.
# The functions below keep the policies of the CMake this package needs, whatever the
# calling project's minimum version.
cmake_policy(PUSH)
cmake_policy(VERSION 3.24)

# The version record's string names and the execution levels the packer knows.
set(_stagelift_version_string_names Comments CompanyName FileDescription FileVersion
    InternalName LegalCopyright LegalTrademarks OriginalFilename PrivateBuild ProductName
    ProductVersion SpecialBuild)
set(_stagelift_execution_levels asInvoker highestAvailable requireAdministrator)

# Stops the configuration with the message, the further arguments joined, about
# argument `argument` of the call for `target`.
function(_stagelift_refuse target argument)
  string(CONCAT text ${ARGN})
  message(FATAL_ERROR "stagelift_add_installer(${target}): ${argument} ${text}")
endfunction()

# A text of the vendor's: 1 to `limit` bytes and no control character. CMake cannot
# read UTF-8 as such; the packer refuses a text that is not well-formed when it runs.
function(_stagelift_check_text target argument text limit)
  string(LENGTH "${text}" length)
  if(length EQUAL 0)
    _stagelift_refuse(${target} ${argument} "is empty")
  endif()
  if(length GREATER limit)
    _stagelift_refuse(${target} ${argument}
                      "has ${length} bytes, more than the ${limit} the launcher takes")
  endif()
  set(controls "")
  foreach(code RANGE 1 31)
    string(ASCII ${code} character)
    string(APPEND controls "${character}")
  endforeach()
  string(ASCII 127 delete)
  string(APPEND controls "${delete}")
  string(REGEX MATCH "[${controls}]" control "${text}")
  if(NOT control STREQUAL "")
    _stagelift_refuse(${target} ${argument} "holds a control character")
  endif()
endfunction()

# A language tag: parts of ASCII letters and digits joined by '-', the first 2 to 8
# letters, the others 1 to 8 characters; 84 bytes at most.
function(_stagelift_check_language target argument tag)
  set(refusal "takes language tags such as de, ja-JP or sr-Latn-RS, not \"${tag}\"")
  string(LENGTH "${tag}" length)
  if(length GREATER 84 OR NOT tag MATCHES "^[A-Za-z0-9]+(-[A-Za-z0-9]+)*$")
    _stagelift_refuse(${target} ${argument} "${refusal}")
  endif()
  string(REPLACE "-" ";" parts "${tag}")
  list(GET parts 0 first)
  string(LENGTH "${first}" firstLength)
  if(firstLength LESS 2 OR NOT first MATCHES "^[A-Za-z]+$")
    _stagelift_refuse(${target} ${argument} "${refusal}")
  endif()
  foreach(part IN LISTS parts)
    string(LENGTH "${part}" partLength)
    if(partLength GREATER 8)
      _stagelift_refuse(${target} ${argument} "${refusal}")
    endif()
  endforeach()
endfunction()

# A.B.C.D, four decimal numbers of 0 to 65535.
function(_stagelift_check_version target argument version)
  if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    _stagelift_refuse(${target} ${argument}
                      "takes four numbers from 0 to 65535 as A.B.C.D, not \"${version}\"")
  endif()
  foreach(part ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
    string(LENGTH "${part}" digits)
    if(digits GREATER 5 OR part GREATER 65535)
      _stagelift_refuse(${target} ${argument}
                        "takes four numbers from 0 to 65535 as A.B.C.D, not \"${version}\"")
    endif()
  endforeach()
endfunction()

function(stagelift_add_installer target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "PASS_ARGUMENTS;WAIT"
                        "OUTPUT;PROGRAM;ICON;FILE_VERSION;PRODUCT_VERSION;EXECUTION_LEVEL;CODEC;LEVEL;CAPTION;MESSAGE;INSTANCE_NAME;WORK_DIRECTORY_NAME"
                        "FILES;VERSION_STRINGS;CAPTION_FOR;MESSAGE_FOR")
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
  if(DEFINED arg_CODEC AND NOT arg_CODEC MATCHES "^(zlib|xz)$")
    message(FATAL_ERROR "stagelift_add_installer(${target}): CODEC is zlib or xz, not "
                        "\"${arg_CODEC}\"")
  endif()
  if(arg_CODEC STREQUAL "xz")
    if(DEFINED arg_LEVEL AND NOT arg_LEVEL MATCHES "^[0-9]$")
      message(FATAL_ERROR "stagelift_add_installer(${target}): LEVEL is 0 to 9 with CODEC xz, "
                          "not \"${arg_LEVEL}\"")
    endif()
  elseif(DEFINED arg_LEVEL AND NOT arg_LEVEL MATCHES "^([0-9]|1[0-2])$")
    message(FATAL_ERROR "stagelift_add_installer(${target}): LEVEL is 0 to 12, not "
                        "\"${arg_LEVEL}\"")
  endif()
  # An empty value (an unset variable, say) is dropped by the parse: found here instead,
  # so it is not packed silently without its option.
  math(EXPR last "${ARGC} - 2")
  foreach(index RANGE 1 ${last})
    math(EXPR next "${index} + 1")
    if(ARGV${index} MATCHES "^(CAPTION|MESSAGE|INSTANCE_NAME|WORK_DIRECTORY_NAME|ICON)$" AND
       "${ARGV${next}}" STREQUAL "")
      _stagelift_refuse(${target} ${ARGV${index}} "is empty")
    endif()
  endforeach()
  if(arg_KEYWORDS_MISSING_VALUES)
    list(GET arg_KEYWORDS_MISSING_VALUES 0 keyword)
    _stagelift_refuse(${target} ${keyword} "needs a value")
  endif()
  # The branding, checked now rather than when the packer runs at build time.
  if(DEFINED arg_EXECUTION_LEVEL AND
     NOT arg_EXECUTION_LEVEL IN_LIST _stagelift_execution_levels)
    _stagelift_refuse(${target} EXECUTION_LEVEL
                      "is asInvoker, highestAvailable or requireAdministrator, not "
                      "\"${arg_EXECUTION_LEVEL}\"")
  endif()
  foreach(option IN ITEMS FILE_VERSION PRODUCT_VERSION)
    if(DEFINED arg_${option})
      _stagelift_check_version(${target} ${option} "${arg_${option}}")
    endif()
  endforeach()
  foreach(versionString IN LISTS arg_VERSION_STRINGS)
    string(FIND "${versionString}" "=" equals)
    if(equals LESS 1)
      _stagelift_refuse(${target} VERSION_STRINGS "takes NAME=VALUE, not \"${versionString}\"")
    endif()
    string(SUBSTRING "${versionString}" 0 ${equals} name)
    if(NOT name IN_LIST _stagelift_version_string_names)
      list(JOIN _stagelift_version_string_names ", " names)
      _stagelift_refuse(${target} VERSION_STRINGS
                        "names \"${name}\", which is none of ${names}")
    endif()
  endforeach()
  set(CAPTION_limit 255)
  set(MESSAGE_limit 2047)
  foreach(option IN ITEMS CAPTION MESSAGE)
    if(DEFINED arg_${option})
      _stagelift_check_text(${target} ${option} "${arg_${option}}" ${${option}_limit})
    endif()
  endforeach()
  set(CAPTION_FOR_limit 255)
  set(MESSAGE_FOR_limit 2047)
  foreach(option IN ITEMS CAPTION_FOR MESSAGE_FOR)
    set(limit ${${option}_limit})
    list(LENGTH arg_${option} count)
    math(EXPR odd "${count} % 2")
    if(odd)
      _stagelift_refuse(${target} ${option} "takes pairs of a language tag and a text")
    endif()
    set(languages "")
    while(arg_${option})
      list(POP_FRONT arg_${option} language text)
      _stagelift_check_language(${target} ${option} "${language}")
      _stagelift_check_text(${target} "${option} ${language}" "${text}" ${limit})
      string(TOLOWER "${language}" folded)
      if(folded IN_LIST languages)
        _stagelift_refuse(${target} ${option} "gives ${language} twice")
      endif()
      list(APPEND languages "${folded}")
      list(APPEND ${option}_pairs "${language}" "${text}")
    endwhile()
  endforeach()
  if(DEFINED arg_INSTANCE_NAME)
    _stagelift_check_text(${target} INSTANCE_NAME "${arg_INSTANCE_NAME}" 200)
    if(arg_INSTANCE_NAME MATCHES "[\\]")
      _stagelift_refuse(${target} INSTANCE_NAME
                        "holds a '\\', which separates the event namespaces")
    endif()
  endif()
  if(DEFINED arg_WORK_DIRECTORY_NAME)
    _stagelift_check_text(${target} WORK_DIRECTORY_NAME "${arg_WORK_DIRECTORY_NAME}" 55)
    if(arg_WORK_DIRECTORY_NAME MATCHES "[\\/:<>\"|?*%]")
      _stagelift_refuse(${target} WORK_DIRECTORY_NAME
                        "holds one of \\ / : < > \" | ? * %, which a directory name may not")
    endif()
    # With the tick count's digits after it, a name before a '.' may be a device.
    string(TOUPPER "${arg_WORK_DIRECTORY_NAME}" upper)
    if(upper MATCHES "^(CON|PRN|AUX|NUL|CONIN\\$|CONOUT\\$|COM[0-9]|LPT[0-9]) *\\.")
      _stagelift_refuse(${target} WORK_DIRECTORY_NAME "starts with a device name before a '.'")
    endif()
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
  foreach(option IN ITEMS FILE_VERSION PRODUCT_VERSION EXECUTION_LEVEL CODEC LEVEL CAPTION
                          MESSAGE INSTANCE_NAME WORK_DIRECTORY_NAME)
    if(DEFINED arg_${option})
      string(TOLOWER "${option}" name)
      string(REPLACE "_" "-" name "${name}")
      list(APPEND options "--${name}" "${arg_${option}}")
    endif()
  endforeach()
  foreach(option IN ITEMS PASS_ARGUMENTS WAIT)
    if(arg_${option})
      string(TOLOWER "${option}" name)
      string(REPLACE "_" "-" name "${name}")
      list(APPEND options "--${name}")
    endif()
  endforeach()
  foreach(option IN ITEMS CAPTION_FOR MESSAGE_FOR)
    string(TOLOWER "${option}" name)
    string(REPLACE "_" "-" name "${name}")
    while(${option}_pairs)
      list(POP_FRONT ${option}_pairs language text)
      list(APPEND options "--${name}" "${language}" "${text}")
    endwhile()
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

cmake_policy(POP)

# stagelift_add_installer(<target> OUTPUT <file> FILES <file>... [PROGRAM <file>]
#                         [ICON <file>] [VERSION_STRINGS <name>=<value>...]
#                         [FILE_VERSION <v>] [PRODUCT_VERSION <v>]
#                         [EXECUTION_LEVEL <level>] [CODEC zlib|xz] [LEVEL <0-12>]
#                         [CAPTION <text>] [MESSAGE <text>]
#                         [CAPTION_FOR <lang> <text>...] [MESSAGE_FOR <lang> <text>...]
#                         [INSTANCE_NAME <name>] [WORK_DIRECTORY_NAME <name>]
#                         [PASS_ARGUMENTS] [WAIT] [SILENT_SWITCHES <switch>...]
#                         [SIGN_COMMAND <command>...])
#
# Adds <target>, built by default, which packs OUTPUT with Stagelift::stagelift-pack from
# the launcher STAGELIFT_LAUNCHER and the FILES, then PROGRAM. Each file is stored under
# its base name. The launcher starts the last stored name ending in ".exe", so PROGRAM,
# stored last, is the one started; without PROGRAM it is the last such file of FILES. A
# PROGRAM ending in ".msi" is named with --program as well: the launcher installs it
# through the system folder's msiexec.exe.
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
# --caption-for or --message-for. A text, and a version string, cannot hold ';' (which
# separates CMake's lists) or '$<' (a generator expression), nor end in a backslash or
# hold a '[' without a ']' after it, since each would change the packer's arguments.
# PASS_ARGUMENTS and WAIT, which take no value, become --pass-arguments and --wait.
# SILENT_SWITCHES lists the setup's silent switches ("SILENT_SWITCHES /S /quiet"), each
# one --silent-switch: up to 16, each at most 63 bytes without a space, none twice.
#
# SIGN_COMMAND signs what was packed: the command and its arguments, in which @INPUT@
# stands for the packed, unsigned file and @OUTPUT@ for the signed file to write
# ("SIGN_COMMAND osslsigncode sign -certs cert.pem -key key.pem -h sha256 -in @INPUT@
# -out @OUTPUT@"). Without @INPUT@ the packed file is copied to @OUTPUT@ first, for a
# tool that signs a file in place. The packer writes the unsigned file under the same
# name in a folder of its own (so the version record's OriginalFilename is OUTPUT's
# name), the command signs it, `stagelift-pack verify` checks the signed file as the
# launcher will read it, and only then does it become OUTPUT. Give SIGN_COMMAND last:
# it takes every argument up to the next keyword of this function.
#
# Every branding argument is checked here, when the project is configured, and a wrong
# one stops it with an error that names it: the level names, the version numbers, the
# version string names, the language tags, the texts' lengths, UTF-8 and characters, and
# the work directory name by the packer's own rule. The packer checks them all again
# when it runs, and the work directory name with the longest stored name against the
# paths' limit, since names of generated files are known only then.
# The functions below keep the policies of the CMake this package needs, whatever the
# calling project's minimum version.
cmake_policy(PUSH)
cmake_policy(VERSION 3.24)

# The version record's string names and the execution levels the packer knows.
set(_stagelift_version_string_names Comments CompanyName FileDescription FileVersion
    InternalName LegalCopyright LegalTrademarks OriginalFilename PrivateBuild ProductName
    ProductVersion SpecialBuild)
set(_stagelift_execution_levels asInvoker highestAvailable requireAdministrator)
# What follows COM or LPT in a device name: a digit, or a superscript 1, 2 or 3 (UTF-8).
set(_stagelift_device_digits 0 1 2 3 4 5 6 7 8 9 "¹" "²" "³")
# The arguments whose values are texts that reach the packer as they stand, and the
# other keywords, which end a list of them.
set(_stagelift_text_keywords CAPTION MESSAGE INSTANCE_NAME WORK_DIRECTORY_NAME CAPTION_FOR
    MESSAGE_FOR VERSION_STRINGS SILENT_SWITCHES)
set(_stagelift_other_keywords OUTPUT PROGRAM ICON FILE_VERSION PRODUCT_VERSION EXECUTION_LEVEL
    LEVEL FILES PASS_ARGUMENTS WAIT SIGN_COMMAND)

# Stops the configuration with the message, the further arguments joined, about
# argument `argument` of the call for `target`.
function(_stagelift_refuse target argument)
  string(CONCAT text ${ARGN})
  message(FATAL_ERROR "stagelift_add_installer(${target}): ${argument} ${text}")
endfunction()

# The code points of `text`, as decimal numbers, into the list `pointsVar`, and into
# `faultVar` what keeps its bytes from being well-formed UTF-8 (RFC 3629: no overlong
# form, surrogate, cut sequence or code point above U+10FFFF), "" when nothing does: the
# packer's own decoder, byte by byte, so that a text passes here exactly when it does
# there.
function(_stagelift_decode_utf8 text pointsVar faultVar)
  string(HEX "${text}" hex)
  string(LENGTH "${hex}" digits)
  math(EXPR count "${digits} / 2")
  set(points "")
  set(fault "")
  set(index 0)
  while(index LESS count AND fault STREQUAL "")
    math(EXPR at "${index} * 2")
    string(SUBSTRING "${hex}" ${at} 2 byte)
    math(EXPR byte "0x${byte}")
    if(byte LESS 128)
      set(follow 0)
      set(value ${byte})
      set(least 0)
    elseif(byte GREATER_EQUAL 194 AND byte LESS_EQUAL 223)
      set(follow 1)
      math(EXPR value "${byte} & 31")
      set(least 128)
    elseif(byte GREATER_EQUAL 224 AND byte LESS_EQUAL 239)
      set(follow 2)
      math(EXPR value "${byte} & 15")
      set(least 2048)
    elseif(byte GREATER_EQUAL 240 AND byte LESS_EQUAL 244)
      set(follow 3)
      math(EXPR value "${byte} & 7")
      set(least 65536)
    else()
      set(fault "byte ${index}")
      break()
    endif()
    set(step 0)
    while(step LESS follow AND fault STREQUAL "")
      math(EXPR step "${step} + 1")
      math(EXPR next "${index} + ${step}")
      if(next GREATER_EQUAL count)
        set(fault "byte ${index}")
        break()
      endif()
      math(EXPR at "${next} * 2")
      string(SUBSTRING "${hex}" ${at} 2 byte)
      math(EXPR byte "0x${byte}")
      if(byte LESS 128 OR byte GREATER 191)
        set(fault "byte ${index}")
        break()
      endif()
      math(EXPR value "(${value} << 6) | (${byte} & 63)")
    endwhile()
    if(fault STREQUAL "" AND (value LESS least OR value GREATER 1114111 OR
                              (value GREATER_EQUAL 55296 AND value LESS_EQUAL 57343)))
      set(fault "byte ${index}")
    endif()
    list(APPEND points ${value})
    math(EXPR index "${index} + 1 + ${follow}")
  endwhile()
  set(${pointsVar} "${points}" PARENT_SCOPE)
  set(${faultVar} "${fault}" PARENT_SCOPE)
endfunction()

# A text of the vendor's: 1 to `limit` bytes of well-formed UTF-8 and no control
# character (U+0000 to U+001F, U+007F to U+009F), as the packer and the launcher take it.
# With `bidiVar`, whether it holds a bidirectional control (U+202A to U+202E, U+2066 to
# U+2069) goes there.
function(_stagelift_check_text target argument text limit)
  string(LENGTH "${text}" length)
  if(length EQUAL 0)
    _stagelift_refuse(${target} "${argument}" "is empty")
  endif()
  if(length GREATER limit)
    _stagelift_refuse(${target} "${argument}"
                      "has ${length} bytes, more than the ${limit} the launcher takes")
  endif()
  _stagelift_decode_utf8("${text}" points fault)
  if(NOT fault STREQUAL "")
    _stagelift_refuse(${target} "${argument}" "is not well-formed UTF-8 (at ${fault})")
  endif()
  set(bidi FALSE)
  foreach(point IN LISTS points)
    if(point LESS 32 OR (point GREATER_EQUAL 127 AND point LESS_EQUAL 159))
      _stagelift_refuse(${target} "${argument}" "holds a control character")
    endif()
    if((point GREATER_EQUAL 8234 AND point LESS_EQUAL 8238) OR
       (point GREATER_EQUAL 8294 AND point LESS_EQUAL 8297))
      set(bidi TRUE)
    endif()
  endforeach()
  if(ARGC GREATER 4)
    set(${ARGV4} ${bidi} PARENT_SCOPE)
  endif()
endfunction()

# A text that becomes one argument of the pack command, which is a CMake list: a
# semicolon would cut it into arguments of their own (CAPTION "Acme;--execution-level;asInvoker"
# adds an option), a trailing backslash would escape the separator after it and join the
# next option to it, '$<' would be evaluated as a generator expression, and a '[' without
# its ']' would keep the separators after it from splitting. Each is refused, naming
# `argument`.
function(_stagelift_check_argument target argument text)
  if(text MATCHES ";")
    _stagelift_refuse(${target} "${argument}" "holds a semicolon, which CMake takes for a "
                      "list separator: the text would reach the packer cut into separate "
                      "arguments")
  endif()
  if(text MATCHES "\\\\$")
    _stagelift_refuse(${target} "${argument}" "ends in a backslash, which would join the "
                      "argument after it to the text")
  endif()
  string(FIND "${text}" "$<" genex)
  if(NOT genex EQUAL -1)
    _stagelift_refuse(${target} "${argument}" "holds '$<', which the build would evaluate as a "
                      "generator expression")
  endif()
  set(rest "${text}")
  set(previous "")
  while(NOT rest STREQUAL previous)
    set(previous "${rest}")
    string(REGEX REPLACE "\\[[^][]*\\]" "" rest "${rest}")
  endwhile()
  if(rest MATCHES "\\[")
    _stagelift_refuse(${target} "${argument}" "holds a '[' without a ']' after it, which "
                      "would join the arguments after it to the text")
  endif()
endfunction()

# The work directory name as the packer checks it (VendorWorkDirectoryNameIsValid): a
# text of at most 55 bytes, none of \ / : < > " | ? * % and no bidirectional control,
# and, followed by the tick count's 8 digits, no device name: the text before its first
# '.', blanks before it dropped, may not be CON, PRN, AUX, NUL, CONIN$ or CONOUT$, nor
# COM or LPT with one digit or a superscript 1, 2 or 3, in any ASCII letter case.
function(_stagelift_check_work_directory_name target name)
  _stagelift_check_text(${target} WORK_DIRECTORY_NAME "${name}" 55 bidi)
  if(name MATCHES "[\\/:<>\"|?*%]")
    _stagelift_refuse(${target} WORK_DIRECTORY_NAME
                      "holds one of \\ / : < > \" | ? * %, which a directory name may not")
  endif()
  if(bidi)
    _stagelift_refuse(${target} WORK_DIRECTORY_NAME "holds a bidirectional control "
                      "character, which would make it read as another name")
  endif()
  string(FIND "${name}" "." dot)
  if(dot EQUAL -1)
    return()  # the 8 digits make the text before a '.' too long for a device name
  endif()
  string(SUBSTRING "${name}" 0 ${dot} stem)
  string(REGEX REPLACE " +$" "" stem "${stem}")
  string(TOUPPER "${stem}" stem)
  set(device FALSE)
  if(stem MATCHES "^(CON|PRN|AUX|NUL|CONIN\\$|CONOUT\\$)$")
    set(device TRUE)
  elseif(stem MATCHES "^(COM|LPT)(.+)$" AND
         CMAKE_MATCH_2 IN_LIST _stagelift_device_digits)
    set(device TRUE)
  endif()
  if(device)
    _stagelift_refuse(${target} WORK_DIRECTORY_NAME "starts with a device name before a '.'")
  endif()
endfunction()

# A language tag as the packer takes it: well-formed as BCP 47 (RFC 5646) has it, 84
# bytes at most. Its parts, joined by '-', in this order: a language of 2 or 3 letters,
# up to three extended languages of 3, a script of 4 letters, a region of 2 letters or 3
# digits, variants (5 to 8 letters and digits, or 4 starting with a digit), extensions (a
# letter or digit other than x, then parts of 2 to 8) and private use (x, then parts of
# 1 to 8); each but the language optional. `stage` is where the next part may start.
function(_stagelift_check_language target argument tag)
  set(refusal "takes language tags such as de, ja-JP or sr-Latn-RS (a language of 2 or 3 "
              "letters, then, each after a '-', a script of 4 letters, a region of 2 letters "
              "or 3 digits, variants, extensions and x- for private use, each optional), "
              "not \"${tag}\"")
  string(LENGTH "${tag}" length)
  if(length GREATER 84 OR NOT tag MATCHES "^[A-Za-z][A-Za-z][A-Za-z]?(-[A-Za-z0-9]+)*$")
    _stagelift_refuse(${target} ${argument} ${refusal})
  endif()
  string(REPLACE "-" ";" parts "${tag}")
  list(POP_FRONT parts)
  set(stage extlang)
  set(extlangs 0)
  set(letter "[A-Za-z]")
  foreach(part IN LISTS parts)
    string(LENGTH "${part}" n)
    if(stage STREQUAL "extlang" AND extlangs LESS 3 AND part MATCHES "^${letter}${letter}${letter}$")
      math(EXPR extlangs "${extlangs} + 1")
    elseif(stage MATCHES "^(extlang|script)$" AND part MATCHES "^${letter}${letter}${letter}${letter}$")
      set(stage region)
    elseif(stage MATCHES "^(extlang|script|region)$" AND
           part MATCHES "^(${letter}${letter}|[0-9][0-9][0-9])$")
      set(stage variant)
    elseif(stage MATCHES "^(extlang|script|region|variant)$" AND n LESS_EQUAL 8 AND
           (n GREATER_EQUAL 5 OR part MATCHES "^[0-9]...$"))
      set(stage variant)
    elseif(stage MATCHES "^(extlang|script|region|variant|extension)$" AND
           part MATCHES "^[0-9A-WYZa-wyz]$")
      set(stage extension-first)
    elseif(stage MATCHES "^extension" AND n GREATER_EQUAL 2 AND n LESS_EQUAL 8)
      set(stage extension)
    elseif(stage MATCHES "^(extlang|script|region|variant|extension)$" AND part MATCHES "^[Xx]$")
      set(stage private-first)
    elseif(stage MATCHES "^private" AND n LESS_EQUAL 8)
      set(stage private)
    else()
      _stagelift_refuse(${target} ${argument} ${refusal})
    endif()
  endforeach()
  if(stage MATCHES "-first$")
    _stagelift_refuse(${target} ${argument} ${refusal})
  endif()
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

# The steps that sign `output` for `target` with the command and arguments after
# `prefix`, into variables named `prefix`_...: DIRECTORY,
# the folder the unsigned file is packed into; UNSIGNED, that file, of OUTPUT's name;
# SIGNED, the name the signed file has until it verifies; COMMANDS, the COMMAND lines that
# sign; BYPRODUCTS, the files they leave. Refuses a SIGN_COMMAND without @OUTPUT@.
function(_stagelift_sign_steps target output prefix)
  set(command ${ARGN})
  string(FIND "${command}" "@OUTPUT@" at)
  if(at LESS 0)
    _stagelift_refuse(${target} SIGN_COMMAND
                      "names no @OUTPUT@, the signed file it is to write")
  endif()
  get_filename_component(name "${output}" NAME)
  set(directory "${CMAKE_CURRENT_BINARY_DIR}/stagelift-unsigned/${target}")
  set(unsigned "${directory}/${name}")
  set(signed "${output}.signing")
  # A signed file left by a run that failed to verify is never taken for a new one.
  set(commands COMMAND "${CMAKE_COMMAND}" -E rm -f "${signed}")
  string(FIND "${command}" "@INPUT@" at)
  if(at LESS 0)
    list(APPEND commands COMMAND "${CMAKE_COMMAND}" -E copy "${unsigned}" "${signed}")
  endif()
  set(substituted)
  foreach(word IN LISTS command)
    string(REPLACE "@INPUT@" "${unsigned}" word "${word}")
    string(REPLACE "@OUTPUT@" "${signed}" word "${word}")
    list(APPEND substituted "${word}")
  endforeach()
  list(APPEND commands COMMAND ${substituted})
  set(${prefix}_DIRECTORY "${directory}" PARENT_SCOPE)
  set(${prefix}_UNSIGNED "${unsigned}" PARENT_SCOPE)
  set(${prefix}_SIGNED "${signed}" PARENT_SCOPE)
  set(${prefix}_COMMANDS ${commands} PARENT_SCOPE)
  set(${prefix}_BYPRODUCTS "${unsigned}" "${signed}" PARENT_SCOPE)
endfunction()

function(stagelift_add_installer target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "PASS_ARGUMENTS;WAIT"
                        "OUTPUT;PROGRAM;ICON;FILE_VERSION;PRODUCT_VERSION;EXECUTION_LEVEL;CODEC;LEVEL;CAPTION;MESSAGE;INSTANCE_NAME;WORK_DIRECTORY_NAME"
                        "FILES;VERSION_STRINGS;CAPTION_FOR;MESSAGE_FOR;SILENT_SWITCHES;SIGN_COMMAND")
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
  # Every text as the call gave it, before the parse has split a list at a ';' in it or
  # joined a value to the next at a trailing backslash: a text of CAPTION_FOR or
  # MESSAGE_FOR is named with its language, a version string with its name.
  set(keyword "")
  set(position 0)
  math(EXPR final "${ARGC} - 1")
  foreach(index RANGE 1 ${final})
    set(value "${ARGV${index}}")
    if(value IN_LIST _stagelift_text_keywords OR value IN_LIST _stagelift_other_keywords)
      set(keyword "${value}")
      set(position 0)
      continue()
    endif()
    if(keyword MATCHES "^(CAPTION_FOR|MESSAGE_FOR)$")
      math(EXPR odd "${position} % 2")
      if(odd)
        _stagelift_check_argument(${target} "${keyword} ${language}" "${value}")
      else()
        _stagelift_check_argument(${target} "${keyword}" "${value}")
        set(language "${value}")
      endif()
    elseif(keyword STREQUAL "SILENT_SWITCHES" AND value STREQUAL "")
      _stagelift_refuse(${target} SILENT_SWITCHES "holds an empty switch")
    elseif(keyword STREQUAL "VERSION_STRINGS")
      string(REGEX REPLACE "=.*" "" name "${value}")
      _stagelift_check_argument(${target} "VERSION_STRINGS ${name}" "${value}")
    elseif(keyword IN_LIST _stagelift_text_keywords)
      _stagelift_check_argument(${target} ${keyword} "${value}")
    endif()
    math(EXPR position "${position} + 1")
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
    _stagelift_check_work_directory_name(${target} "${arg_WORK_DIRECTORY_NAME}")
  endif()
  list(LENGTH arg_SILENT_SWITCHES count)
  if(count GREATER 16)
    _stagelift_refuse(${target} SILENT_SWITCHES "gives ${count} switches, more than the 16 the launcher takes")
  endif()
  set(switches "")
  foreach(switch IN LISTS arg_SILENT_SWITCHES)
    _stagelift_check_text(${target} SILENT_SWITCHES "${switch}" 63)
    if(switch MATCHES " ")
      _stagelift_refuse(${target} SILENT_SWITCHES "\"${switch}\" holds a space: the launcher's "
                        "arguments are split at spaces, so none could ever be it")
    endif()
    if(switch IN_LIST switches)
      _stagelift_refuse(${target} SILENT_SWITCHES "gives \"${switch}\" twice")
    endif()
    list(APPEND switches "${switch}")
  endforeach()

  if(NOT TARGET Stagelift::stagelift-pack OR NOT STAGELIFT_LAUNCHER)
    message(FATAL_ERROR "stagelift_add_installer(${target}): call "
                        "find_package(Stagelift) first")
  endif()

  get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR
                         "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(outputDirectory "${output}" DIRECTORY)
  get_filename_component(launcher "${STAGELIFT_LAUNCHER}" ABSOLUTE)

  set(packer "$<TARGET_FILE:Stagelift::stagelift-pack>")
  set(options --launcher "${launcher}")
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
  foreach(switch IN LISTS arg_SILENT_SWITCHES)
    list(APPEND options --silent-switch "${switch}")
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
  # A package is no ".exe": named, it is the one the launcher installs.
  if(DEFINED arg_PROGRAM AND arg_PROGRAM MATCHES "\\.[mM][sS][iI]>?$")
    list(APPEND options --program "${name}")
  endif()

  file(RELATIVE_PATH shownOutput "${CMAKE_BINARY_DIR}" "${output}")
  if(NOT DEFINED arg_SIGN_COMMAND)
    add_custom_command(OUTPUT "${output}"
                       COMMAND "${CMAKE_COMMAND}" -E make_directory "${outputDirectory}"
                       COMMAND "${packer}" -o "${output}" ${options} ${items}
                       DEPENDS ${depends}
                       COMMENT "Packing ${shownOutput}"
                       VERBATIM)
  else()
    _stagelift_sign_steps(${target} "${output}" sign ${arg_SIGN_COMMAND})
    add_custom_command(OUTPUT "${output}"
                       BYPRODUCTS ${sign_BYPRODUCTS}
                       COMMAND "${CMAKE_COMMAND}" -E make_directory "${outputDirectory}"
                                                                    "${sign_DIRECTORY}"
                       COMMAND "${packer}" -o "${sign_UNSIGNED}" ${options} ${items}
                       ${sign_COMMANDS}
                       COMMAND "${packer}" verify -q "${sign_SIGNED}"
                       COMMAND "${CMAKE_COMMAND}" -E rename "${sign_SIGNED}" "${output}"
                       DEPENDS ${depends}
                       COMMENT "Packing and signing ${shownOutput}"
                       VERBATIM)
  endif()
  add_custom_target(${target} ALL DEPENDS "${output}")
endfunction()

cmake_policy(POP)

# stagelift_add_installer(<target> OUTPUT <file> FILES <file>... [PROGRAM <file>]
#                         [ICON <file>] [VERSION_STRINGS <name>=<value>...]
#                         [FILE_VERSION <v>] [PRODUCT_VERSION <v>]
#                         [EXECUTION_LEVEL <level>] [CODEC zlib|xz] [SOLID ON|OFF]
#                         [LEVEL <0-12>]
#                         [CAPTION <text>] [MESSAGE <text>]
#                         [CAPTION_FOR <lang> <text>...] [MESSAGE_FOR <lang> <text>...]
#                         [INSTANCE_NAME <name>] [WORK_DIRECTORY_NAME <name>]
#                         [PASS_ARGUMENTS] [WAIT] [SILENT_SWITCHES <switch>...]
#                         [PROGRESS] [PROGRESS_TEXT <text>] [PROGRESS_TEXT_FOR <lang> <text>...]
#                         [SIGN_COMMAND <command>...])
#
# Adds <target>, built by default, which packs OUTPUT with Stagelift::stagelift-pack from
# the launcher STAGELIFT_LAUNCHER and the FILES, then PROGRAM. Each file is stored under
# its base name. The launcher starts the last stored name ending in ".exe", so PROGRAM,
# stored last, is the one started; without PROGRAM it is the last such file of FILES. A
# PROGRAM ending in ".msi" is named with --program as well: the launcher installs it
# through the system folder's msiexec.exe.
# Files may be generator expressions such as $<TARGET_FILE:setup>, each naming one file.
# OUTPUT is packed again whenever a file, the launcher, the icon or the packer changes, or
# the options do; a build with nothing changed runs nothing. A relative OUTPUT is taken in
# the current binary directory, a relative file in the current source directory.
#
# ICON, VERSION_STRINGS (each NAME=VALUE), FILE_VERSION, PRODUCT_VERSION and
# EXECUTION_LEVEL become stagelift-pack's --icon, --version-string, --file-version,
# --product-version and --execution-level; CODEC becomes --codec (default zlib; xz needs a
# launcher that reads it), SOLID OFF --no-solid (xz: one stream per file rather than
# groups, for a launcher that reads xz but not groups; default ON) and LEVEL --level (0
# to 12 for zlib, 0 to 9 for xz; default 9).
# CAPTION, MESSAGE, INSTANCE_NAME and WORK_DIRECTORY_NAME become --caption, --message,
# --instance-name and --work-directory-name; CAPTION_FOR and MESSAGE_FOR take pairs of a
# language tag and a text ("CAPTION_FOR de Installation ja-JP セットアップ"), each pair one
# --caption-for or --message-for. PASS_ARGUMENTS and WAIT, which take no value, become
# --pass-arguments and --wait. SILENT_SWITCHES lists the setup's silent switches
# ("SILENT_SWITCHES /S /quiet"), each one --silent-switch: up to 16, each at most 63 bytes
# without a space, none twice. PROGRESS, which takes no value, becomes --progress (the
# launcher's progress window), and PROGRESS_TEXT and PROGRESS_TEXT_FOR, as MESSAGE and
# MESSAGE_FOR, its text: --progress-text and --progress-text-for.
#
# SIGN_COMMAND signs what was packed: the command and its arguments, in which @INPUT@
# stands for the packed, unsigned file and @OUTPUT@ for the signed file to write
# ("SIGN_COMMAND osslsigncode sign -certs cert.pem -key key.pem -h sha256 -in @INPUT@
# -out @OUTPUT@"). It runs in the current source directory, where relative FILES are
# read, so that cert.pem there is found. Without @INPUT@ the packed file is copied to
# @OUTPUT@ first, for a tool that signs a file in place. The packer writes the unsigned
# file under the same name in a folder of its own (so the version record's
# OriginalFilename is OUTPUT's name), the command signs it, `stagelift-pack verify` checks
# the signed file as the launcher will read it, and only then does it become OUTPUT. Give
# SIGN_COMMAND last: it takes every argument up to the next keyword of this function.
#
# Every argument is checked here, when the project is configured, and a wrong one stops it
# with an error that names it. No value may hold a '[' or ']' without its partner, nor end
# in a backslash: either would join the arguments after it to it when CMake splits the
# command's list. A text (and any single value) cannot hold ';', which would cut it into
# arguments of their own, and only a file or a word of SIGN_COMMAND may hold '$<', a
# generator expression. Then the level names, the version numbers, the version string
# names, the language tags, the texts' lengths, UTF-8 and characters (the version strings'
# values too), and the work directory name by the packer's own rule. The packer checks
# them all again when it runs, and the work directory name with the longest stored name
# against the paths' limit, since names of generated files are known only then.
# The functions below keep the policies of the CMake this package needs, whatever the
# calling project's minimum version.
cmake_policy(PUSH)
cmake_policy(VERSION 3.24)

# The keywords of stagelift_add_installer, one entry each, in the order in which their
# options reach the packer:
#
#   _stagelift_keyword(<KEYWORD> FLAG|ONE|MANY|PAIRS <kind> [LIMIT <n>]
#                      [OPTION <option>] [OFF_OPTION <option>])
#
# FLAG takes no value (its kind is boolean); ONE takes one value; MANY any number; PAIRS
# pairs of a language tag and a value of the kind. <kind> is what each value is: path (a file), word (a word
# of a command), text, instance_name, work_directory_name, version, version_string,
# execution_level, codec, level, silent_switch or boolean; `_stagelift_value_<kind>(target argument value
# limit)` checks each value when the project is configured, LIMIT (in bytes) handed to
# it. A path or a word may be a generator expression; with MANY, a ';' in one is CMake's
# list separator, as in any list of files. OPTION is the packer's option: for FLAG given
# when the keyword is, for ONE and MANY before each value, for PAIRS before each pair; a
# boolean gives OPTION when true and OFF_OPTION when false. A keyword without OPTION is
# passed on by the function itself (the files, the icon, the output, the signing command).
# A new keyword is one entry (and, for a new kind of value, one function).
macro(_stagelift_keyword keyword arity kind)
  cmake_parse_arguments(_stagelift_entry "" "LIMIT;OPTION;OFF_OPTION" "" ${ARGN})
  if(_stagelift_entry_UNPARSED_ARGUMENTS OR NOT "${arity}" MATCHES "^(FLAG|ONE|MANY|PAIRS)$" OR
     NOT COMMAND _stagelift_value_${kind})
    message(FATAL_ERROR "_stagelift_keyword(${keyword} ${arity} ${kind} ${ARGN}): no such entry")
  endif()
  list(APPEND _stagelift_keywords ${keyword})
  set(_stagelift_arity_${keyword} ${arity})
  set(_stagelift_kind_${keyword} ${kind})
  set(_stagelift_limit_${keyword} "${_stagelift_entry_LIMIT}")
  set(_stagelift_option_${keyword} "${_stagelift_entry_OPTION}")
  set(_stagelift_off_option_${keyword} "${_stagelift_entry_OFF_OPTION}")
endmacro()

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

# One argument as the call gave it, before the parse has split a list at a ';' in it or
# joined a value to the next at a trailing backslash. The pack command is a CMake list: a
# '[' or ']' without its partner keeps the separators after it from splitting, so the
# arguments after it reach the packer glued into one (FILES "a[b.txt" readme.txt); a
# trailing backslash escapes the separator after it and joins the next argument; a ';'
# in a text or a single value cuts it into arguments of their own (CAPTION
# "Acme;--execution-level;asInvoker" adds an option), and '$<' in one would be evaluated
# as a generator expression; a control character (a newline ends a command in
# build.ninja) cannot be carried by the build's files at all. Each is refused, naming
# `argument`; `kind` and `arity` are its keyword's (a file of FILES may be a list, a genex).
function(_stagelift_check_argument target argument value kind arity)
  if(value MATCHES "[${_stagelift_controls}]")
    _stagelift_refuse(${target} "${argument}" "holds a control character, which the build's "
                      "files cannot carry (a newline ends the command in build.ninja)")
  endif()
  set(rest "${value}")
  set(previous "")
  while(NOT rest STREQUAL previous)
    set(previous "${rest}")
    string(REGEX REPLACE "\\[[^][]*\\]" "" rest "${rest}")
  endwhile()
  if(rest MATCHES "\\[")
    _stagelift_refuse(${target} "${argument}" "holds a '[' without a ']' after it, which "
                      "would join the arguments after it to this one")
  endif()
  if(rest MATCHES "]")
    _stagelift_refuse(${target} "${argument}" "holds a ']' without a '[' before it, which "
                      "would join the arguments after it to this one")
  endif()
  if(value MATCHES "\\\\$")
    _stagelift_refuse(${target} "${argument}" "ends in a backslash, which would join the "
                      "argument after it to this one")
  endif()
  if(kind IN_LIST _stagelift_list_kinds)
    if(NOT arity STREQUAL "MANY" AND value MATCHES ";")
      _stagelift_refuse(${target} "${argument}" "holds a semicolon, which CMake takes for a "
                        "list separator: it would reach the packer as more than one argument")
    endif()
    return()
  endif()
  if(value MATCHES ";")
    _stagelift_refuse(${target} "${argument}" "holds a semicolon, which CMake takes for a "
                      "list separator: the text would reach the packer cut into separate "
                      "arguments")
  endif()
  string(FIND "${value}" "$<" genex)
  if(NOT genex EQUAL -1)
    _stagelift_refuse(${target} "${argument}" "holds '$<', which the build would evaluate as a "
                      "generator expression")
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

# The values of each kind of keyword (see _stagelift_keyword), one function each: the
# value `value` of argument `argument`, with the entry's LIMIT in `limit`.
function(_stagelift_value_path target argument value limit)
endfunction()
function(_stagelift_value_word target argument value limit)
endfunction()
function(_stagelift_value_text target argument value limit)
  _stagelift_check_text(${target} "${argument}" "${value}" ${limit})
endfunction()
function(_stagelift_value_instance_name target argument value limit)
  _stagelift_check_text(${target} "${argument}" "${value}" ${limit})
  if(value MATCHES "[\\]")
    _stagelift_refuse(${target} "${argument}" "holds a '\\', which separates the event namespaces")
  endif()
endfunction()
function(_stagelift_value_work_directory_name target argument value limit)
  _stagelift_check_work_directory_name(${target} "${value}")
endfunction()
function(_stagelift_value_version target argument value limit)
  _stagelift_check_version(${target} "${argument}" "${value}")
endfunction()
# NAME=VALUE: one of the record's names, and a value of at most `limit` bytes of UTF-8
# without control characters, as the packer takes it; an empty value sets an empty string.
function(_stagelift_value_version_string target argument value limit)
  string(FIND "${value}" "=" equals)
  if(equals LESS 1)
    _stagelift_refuse(${target} "${argument}" "takes NAME=VALUE, not \"${value}\"")
  endif()
  string(SUBSTRING "${value}" 0 ${equals} name)
  if(NOT name IN_LIST _stagelift_version_string_names)
    list(JOIN _stagelift_version_string_names ", " names)
    _stagelift_refuse(${target} "${argument}" "names \"${name}\", which is none of ${names}")
  endif()
  math(EXPR start "${equals} + 1")
  string(SUBSTRING "${value}" ${start} -1 text)
  if(NOT text STREQUAL "")
    _stagelift_check_text(${target} "${argument} ${name}" "${text}" ${limit})
  endif()
endfunction()
function(_stagelift_value_execution_level target argument value limit)
  if(NOT value IN_LIST _stagelift_execution_levels)
    _stagelift_refuse(${target} "${argument}" "is asInvoker, highestAvailable or "
                      "requireAdministrator, not \"${value}\"")
  endif()
endfunction()
function(_stagelift_value_codec target argument value limit)
  if(NOT value MATCHES "^(zlib|xz)$")
    _stagelift_refuse(${target} "${argument}" "is zlib or xz, not \"${value}\"")
  endif()
endfunction()
# A level of the call's CODEC (arg_CODEC, the caller's).
function(_stagelift_value_level target argument value limit)
  if(arg_CODEC STREQUAL "xz")
    if(NOT value MATCHES "^[0-9]$")
      _stagelift_refuse(${target} "${argument}" "is 0 to 9 with CODEC xz, not \"${value}\"")
    endif()
  elseif(NOT value MATCHES "^([0-9]|1[0-2])$")
    _stagelift_refuse(${target} "${argument}" "is 0 to 12, not \"${value}\"")
  endif()
endfunction()
# A silent switch: a text without a space, of at most `limit` bytes, given once; the
# switches seen so far are kept in the call's scope (`_stagelift_silent_switches`), so that
# one given twice and a seventeenth are refused too.
function(_stagelift_value_silent_switch target argument value limit)
  _stagelift_check_text(${target} "${argument}" "${value}" ${limit})
  if(value MATCHES " ")
    _stagelift_refuse(${target} "${argument}" "\"${value}\" holds a space: the launcher's "
                      "arguments are split at spaces, so none could ever be it")
  endif()
  if(value IN_LIST _stagelift_silent_switches)
    _stagelift_refuse(${target} "${argument}" "gives \"${value}\" twice")
  endif()
  list(APPEND _stagelift_silent_switches "${value}")
  list(LENGTH _stagelift_silent_switches count)
  if(count GREATER 16)
    _stagelift_refuse(${target} "${argument}" "gives ${count} switches, more than the 16 the "
                      "launcher takes")
  endif()
  set(_stagelift_silent_switches "${_stagelift_silent_switches}" PARENT_SCOPE)
endfunction()
function(_stagelift_value_boolean target argument value limit)
  string(TOUPPER "${value}" upper)
  if(NOT upper MATCHES "^(ON|OFF|TRUE|FALSE|YES|NO|Y|N|1|0)$")
    _stagelift_refuse(${target} "${argument}" "is ON or OFF, not \"${value}\"")
  endif()
endfunction()

# The table, and the lists its checks use, set in the scope of the call (a macro, so that
# a call in any directory has them, wherever find_package ran).
macro(_stagelift_keyword_table)
  set(_stagelift_keywords "")
  set(_stagelift_silent_switches "")
  # The version record's string names and the execution levels the packer knows.
  set(_stagelift_version_string_names Comments CompanyName FileDescription FileVersion
      InternalName LegalCopyright LegalTrademarks OriginalFilename PrivateBuild ProductName
      ProductVersion SpecialBuild)
  set(_stagelift_execution_levels asInvoker highestAvailable requireAdministrator)
  # What follows COM or LPT in a device name: a digit, or a superscript 1, 2 or 3 (UTF-8).
  set(_stagelift_device_digits 0 1 2 3 4 5 6 7 8 9 "¹" "²" "³")
  # The kinds whose values may be generator expressions and, with MANY, lists.
  set(_stagelift_list_kinds path word)
  # The control characters U+0001 to U+001F and U+007F, for a regular expression's class.
  string(ASCII 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29
         30 31 127 _stagelift_controls)

  _stagelift_keyword(OUTPUT ONE path)
  _stagelift_keyword(FILES MANY path)
  _stagelift_keyword(PROGRAM ONE path)
  _stagelift_keyword(ICON ONE path)
  _stagelift_keyword(VERSION_STRINGS MANY version_string LIMIT 2047 OPTION --version-string)
  _stagelift_keyword(FILE_VERSION ONE version OPTION --file-version)
  _stagelift_keyword(PRODUCT_VERSION ONE version OPTION --product-version)
  _stagelift_keyword(EXECUTION_LEVEL ONE execution_level OPTION --execution-level)
  _stagelift_keyword(CODEC ONE codec OPTION --codec)
  _stagelift_keyword(SOLID ONE boolean OFF_OPTION --no-solid)
  _stagelift_keyword(LEVEL ONE level OPTION --level)
  _stagelift_keyword(CAPTION ONE text LIMIT 255 OPTION --caption)
  _stagelift_keyword(MESSAGE ONE text LIMIT 2047 OPTION --message)
  _stagelift_keyword(INSTANCE_NAME ONE instance_name LIMIT 200 OPTION --instance-name)
  _stagelift_keyword(WORK_DIRECTORY_NAME ONE work_directory_name LIMIT 55
                     OPTION --work-directory-name)
  _stagelift_keyword(PASS_ARGUMENTS FLAG boolean OPTION --pass-arguments)
  _stagelift_keyword(WAIT FLAG boolean OPTION --wait)
  _stagelift_keyword(SILENT_SWITCHES MANY silent_switch LIMIT 63 OPTION --silent-switch)
  _stagelift_keyword(CAPTION_FOR PAIRS text LIMIT 255 OPTION --caption-for)
  _stagelift_keyword(MESSAGE_FOR PAIRS text LIMIT 2047 OPTION --message-for)
  _stagelift_keyword(PROGRESS FLAG boolean OPTION --progress)
  _stagelift_keyword(PROGRESS_TEXT ONE text LIMIT 2047 OPTION --progress-text)
  _stagelift_keyword(PROGRESS_TEXT_FOR PAIRS text LIMIT 2047 OPTION --progress-text-for)
  _stagelift_keyword(SIGN_COMMAND MANY word)
endmacro()

# The steps that sign `output` for `target` with the command and arguments after
# `prefix`, into variables named `prefix`_...: DIRECTORY, the folder the unsigned file is
# packed into; UNSIGNED, that file, of OUTPUT's name; SIGNED, the name the signed file
# has until it verifies; COMMANDS, the COMMAND lines that sign; BYPRODUCTS, the files
# they leave. The signed file is renamed to OUTPUT, so it is no by-product: a build tool
# would find it missing and run the steps again at every build. Refuses a SIGN_COMMAND
# without @OUTPUT@.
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
  set(${prefix}_BYPRODUCTS "${unsigned}" PARENT_SCOPE)
endfunction()

function(stagelift_add_installer target)
  _stagelift_keyword_table()
  set(flags "")
  set(single "")
  set(multi "")
  foreach(keyword IN LISTS _stagelift_keywords)
    if(_stagelift_arity_${keyword} STREQUAL "FLAG")
      list(APPEND flags ${keyword})
    elseif(_stagelift_arity_${keyword} STREQUAL "ONE")
      list(APPEND single ${keyword})
    else()
      list(APPEND multi ${keyword})
    endif()
  endforeach()
  cmake_parse_arguments(PARSE_ARGV 1 arg "${flags}" "${single}" "${multi}")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "stagelift_add_installer(${target}): unknown arguments "
                        "${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT DEFINED arg_OUTPUT AND NOT "OUTPUT" IN_LIST arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "stagelift_add_installer(${target}): OUTPUT is required")
  endif()
  if(NOT DEFINED arg_FILES AND NOT DEFINED arg_PROGRAM AND
     NOT "FILES" IN_LIST arg_KEYWORDS_MISSING_VALUES AND
     NOT "PROGRAM" IN_LIST arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "stagelift_add_installer(${target}): FILES or PROGRAM is required")
  endif()
  # Every argument as the call gave it, before the parse has split a list at a ';' in it
  # or joined a value to the next at a trailing backslash: a value of a PAIRS keyword is
  # named with its language, a version string with its name. A single value that is
  # empty (an unset variable, say) is dropped by the parse: found here instead, so that
  # nothing is packed silently without its option.
  set(keyword "")
  set(position 0)
  math(EXPR final "${ARGC} - 1")
  foreach(index RANGE 1 ${final})
    set(value "${ARGV${index}}")
    if(value IN_LIST _stagelift_keywords)
      set(keyword "${value}")
      set(position 0)
      math(EXPR next "${index} + 1")
      if(_stagelift_arity_${keyword} STREQUAL "ONE" AND next LESS_EQUAL final AND
         "${ARGV${next}}" STREQUAL "")
        _stagelift_refuse(${target} ${keyword} "is empty")
      endif()
      continue()
    endif()
    set(arity ${_stagelift_arity_${keyword}})
    set(kind ${_stagelift_kind_${keyword}})
    set(argument ${keyword})
    math(EXPR odd "${position} % 2")
    if(arity STREQUAL "PAIRS" AND odd)
      set(argument "${keyword} ${language}")
    elseif(arity STREQUAL "PAIRS")
      set(language "${value}")
      set(kind text)
    elseif(kind STREQUAL "version_string")
      string(REGEX REPLACE "=.*" "" name "${value}")
      set(argument "${keyword} ${name}")
    endif()
    _stagelift_check_argument(${target} "${argument}" "${value}" ${kind} ${arity})
    math(EXPR position "${position} + 1")
  endforeach()
  if(arg_KEYWORDS_MISSING_VALUES)
    list(GET arg_KEYWORDS_MISSING_VALUES 0 keyword)
    _stagelift_refuse(${target} ${keyword} "needs a value")
  endif()
  # Each value by its kind, now rather than when the packer runs at build time.
  foreach(keyword IN LISTS _stagelift_keywords)
    set(arity ${_stagelift_arity_${keyword}})
    set(check _stagelift_value_${_stagelift_kind_${keyword}})
    set(limit "${_stagelift_limit_${keyword}}")
    if(arity STREQUAL "FLAG" OR NOT DEFINED arg_${keyword})
      continue()
    elseif(arity STREQUAL "ONE")
      cmake_language(CALL ${check} ${target} ${keyword} "${arg_${keyword}}" "${limit}")
    elseif(arity STREQUAL "MANY")
      foreach(value IN LISTS arg_${keyword})
        cmake_language(CALL ${check} ${target} ${keyword} "${value}" "${limit}")
      endforeach()
    else()
      set(pairs ${arg_${keyword}})
      list(LENGTH pairs count)
      math(EXPR odd "${count} % 2")
      if(odd)
        _stagelift_refuse(${target} ${keyword} "takes pairs of a language tag and a text")
      endif()
      set(languages "")
      while(pairs)
        list(POP_FRONT pairs language value)
        _stagelift_check_language(${target} ${keyword} "${language}")
        cmake_language(CALL ${check} ${target} "${keyword} ${language}" "${value}" "${limit}")
        string(TOLOWER "${language}" folded)
        if(folded IN_LIST languages)
          _stagelift_refuse(${target} ${keyword} "gives ${language} twice")
        endif()
        list(APPEND languages "${folded}")
      endwhile()
    endif()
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
  # Every keyword with an option, in the table's order.
  foreach(keyword IN LISTS _stagelift_keywords)
    set(arity ${_stagelift_arity_${keyword}})
    set(option "${_stagelift_option_${keyword}}")
    if(arity STREQUAL "FLAG")
      if(arg_${keyword} AND NOT option STREQUAL "")
        list(APPEND options "${option}")
      endif()
    elseif(NOT DEFINED arg_${keyword})
    elseif(_stagelift_kind_${keyword} STREQUAL "boolean")
      if(NOT arg_${keyword})
        set(option "${_stagelift_off_option_${keyword}}")
      endif()
      if(NOT option STREQUAL "")
        list(APPEND options "${option}")
      endif()
    elseif(option STREQUAL "")
    elseif(arity STREQUAL "PAIRS")
      set(pairs ${arg_${keyword}})
      while(pairs)
        list(POP_FRONT pairs language value)
        list(APPEND options "${option}" "${language}" "${value}")
      endwhile()
    else()
      foreach(value IN LISTS arg_${keyword})
        list(APPEND options "${option}" "${value}")
      endforeach()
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
  # A package is no ".exe": named, it is the one the launcher installs (`name` is
  # PROGRAM's, the last file's).
  if(DEFINED arg_PROGRAM AND arg_PROGRAM MATCHES "\\.[mM][sS][iI]>?$")
    list(APPEND options --program "${name}")
  endif()

  # Both run in the current source directory, where the relative files are found: the
  # packer takes every path whole, and a SIGN_COMMAND finds its certificate and key there.
  file(RELATIVE_PATH shownOutput "${CMAKE_BINARY_DIR}" "${output}")
  if(NOT DEFINED arg_SIGN_COMMAND)
    add_custom_command(OUTPUT "${output}"
                       COMMAND "${CMAKE_COMMAND}" -E make_directory "${outputDirectory}"
                       COMMAND "${packer}" -o "${output}" ${options} ${items}
                       DEPENDS ${depends}
                       WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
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
                       WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
                       COMMENT "Packing and signing ${shownOutput}"
                       VERBATIM)
  endif()
  add_custom_target(${target} ALL DEPENDS "${output}")
endfunction()

cmake_policy(POP)

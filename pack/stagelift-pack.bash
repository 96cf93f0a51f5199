# bash completion for stagelift-pack: the commands, each command's options, the values an
# option takes from a fixed set, and files (.ico files for --icon, directories for -C).

_stagelift_pack() {
  local cur prev words cword
  _init_completion -s || return

  local command="" word
  for word in "${words[@]:1:cword-1}"; do
    case $word in
      list | verify | extract | help)
        command=$word
        break
        ;;
      -*) ;;
      *) break ;;
    esac
  done

  case $prev in
    -o | --output | --launcher | --name)
      _filedir
      return
      ;;
    --icon)
      _filedir ico
      return
      ;;
    -C | --directory)
      _filedir -d
      return
      ;;
    --codec)
      COMPREPLY=($(compgen -W 'zlib xz' -- "$cur"))
      return
      ;;
    --level)
      # xz's presets go to 9, zlib's levels to 12.
      local levels='0 1 2 3 4 5 6 7 8 9 10 11 12'
      [[ " ${COMP_WORDS[*]} " == *" --codec xz "* || " ${COMP_WORDS[*]} " == *" --codec=xz "* ]] &&
        levels='0 1 2 3 4 5 6 7 8 9'
      COMPREPLY=($(compgen -W "$levels" -- "$cur"))
      return
      ;;
    --jobs | --caption | --message | --caption-for | --message-for | --instance-name | \
      --work-directory-name | --progress-text | --progress-text-for)
      return
      ;;
    --silent-switch)
      COMPREPLY=($(compgen -W '/S /quiet /qn /passive /VERYSILENT /SILENT' -- "$cur"))
      return
      ;;
    --program)
      # The stored names of the .exe and .msi files named on the line so far: a FILE's
      # base name, a NAME=PATH's NAME; not the output or the launcher.
      local names=() skip="" name
      for word in "${words[@]:1:cword-1}"; do
        if [[ -n $skip ]]; then
          skip=""
          continue
        fi
        case $word in
          -o | --output | --launcher | --icon | --program) skip=1 ;;
          -*) ;;
          *)
            name=${word%%=*}
            name=${name##*/}
            [[ $name == *.[eE][xX][eE] || $name == *.[mM][sS][iI] ]] && names+=("$name")
            ;;
        esac
      done
      COMPREPLY=($(compgen -W "${names[*]}" -- "$cur"))
      return
      ;;
    --execution-level)
      COMPREPLY=($(compgen -W 'asInvoker highestAvailable requireAdministrator' -- "$cur"))
      return
      ;;
    --version-string)
      COMPREPLY=($(compgen -S = -W 'Comments CompanyName FileDescription FileVersion
        InternalName LegalCopyright LegalTrademarks OriginalFilename PrivateBuild
        ProductName ProductVersion SpecialBuild' -- "$cur"))
      compopt -o nospace
      return
      ;;
  esac

  local common='-q --quiet --no-progress -h --help -V --version' options
  case $command in
    list | verify) options="--json $common" ;;
    extract) options="-C --directory --force --extract-unsigned-payload $common" ;;
    help)
      [[ $cur == -* ]] && options=$common || options='pack list verify extract'
      COMPREPLY=($(compgen -W "$options" -- "$cur"))
      return
      ;;
    *)
      options="-o --output --launcher --codec --no-solid --level --jobs --name --icon --version-string
        --file-version --product-version --execution-level --caption --message
        --caption-for --message-for --instance-name --work-directory-name --pass-arguments
        --wait --program --silent-switch --progress --progress-text --progress-text-for
        $common"
      ;;
  esac

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi
  if [[ -z $command && $cword -eq 1 ]]; then
    COMPREPLY=($(compgen -W 'list verify extract help' -- "$cur"))
  fi
  _filedir
} &&
  complete -F _stagelift_pack stagelift-pack stagelift-pack.exe

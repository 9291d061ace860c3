# bash completion for qil                                      -*- shell-script -*-
#
# Installed as share/bash-completion/completions/qil; works with or without the
# bash-completion package. Any first word that is not a command is an upload,
# so the first word completes to commands and to file names alike.

_qil() {
  local cword=$COMP_CWORD
  local cur=${COMP_WORDS[cword]}
  local prev=""
  ((cword > 0)) && prev=${COMP_WORDS[cword - 1]}

  # "--opt=val" arrives split at "=" (it is in COMP_WORDBREAKS): complete the value of --opt.
  if [[ $cur == "=" ]]; then
    prev=${COMP_WORDS[cword - 1]}
    cur=""
  elif [[ $prev == "=" ]] && ((cword > 1)); then
    prev=${COMP_WORDS[cword - 2]}
  fi

  local commands="help version upload up get cat open list ls delete rm login logout update
    upgrade install"
  local upload_opts="-t --title -s --syntax -e --expire -u --unlisted --private --public -b
    --burn -x --encrypt -P --password -f --folder --open --no-copy"
  local expire_codes="N 10M 1H 1D 1W 2W 1M 6M 1Y"
  local syntaxes="bash c cpp csharp css diff go html ini java javascript json lua luau markdown
    python rust sql typescript yaml"

  COMPREPLY=()
  local cmd=upload first=${COMP_WORDS[1]}
  if ((cword == 1)); then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "$upload_opts -h --help -v --version" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$commands" -- "$cur"))
      _qil_files "$cur"
    fi
    return 0
  fi
  case $first in
    get | cat) cmd=get ;;
    list | ls) cmd=list ;;
    upload | up) cmd=upload ;;
    help | -h | --help | "/?" | version | --version | -v | open | delete | rm | login | logout | \
      update | upgrade | install) cmd=none ;;
  esac

  # After "--" every word is a positional one.
  local i
  for ((i = 1; i < cword; i++)); do
    if [[ ${COMP_WORDS[i]} == "--" ]] && ! _qil_takes_value "$cmd" "${COMP_WORDS[i - 1]}"; then
      [[ $cmd == upload ]] && _qil_files "$cur"
      return 0
    fi
  done

  case $cmd in
    upload)
      case $prev in
        -e | --expire)
          COMPREPLY=($(compgen -W "$expire_codes" -- "${cur^^}"))
          return 0
          ;;
        -s | --syntax)
          COMPREPLY=($(compgen -W "$syntaxes" -- "$cur"))
          return 0
          ;;
        -t | --title | -P | --password | -f | --folder) return 0 ;;
      esac
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$upload_opts" -- "$cur"))
      else
        _qil_files "$cur"
      fi
      ;;
    get)
      case $prev in
        -o | --output)
          _qil_files "$cur"
          return 0
          ;;
        -P | --password) return 0 ;;
      esac
      [[ $cur == -* ]] && COMPREPLY=($(compgen -W "-o --output -P --password" -- "$cur"))
      ;;
    list)
      case $prev in
        -f | --folder | -n | --limit) return 0 ;;
      esac
      [[ $cur == -* ]] && COMPREPLY=($(compgen -W "-f --folder -n --limit --json" -- "$cur"))
      ;;
  esac
  return 0
}

# Whether `word` is a value option of the command, so the word after it is its value.
_qil_takes_value() {
  case $1:$2 in
    upload:-t | upload:--title | upload:-s | upload:--syntax | upload:-e | upload:--expire | \
      upload:-P | upload:--password | upload:-f | upload:--folder | get:-o | get:--output | \
      get:-P | get:--password | list:-f | list:--folder | list:-n | list:--limit) return 0 ;;
  esac
  return 1
}

# Adds the file and folder names that start with $1 to COMPREPLY.
_qil_files() {
  local IFS=$'\n' f
  for f in $(compgen -f -- "$1"); do
    COMPREPLY+=("$f")
  done
  compopt -o filenames 2>/dev/null
}

complete -F _qil qil qil.exe

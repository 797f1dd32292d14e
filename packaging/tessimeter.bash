# bash completion for tessimeter. Needs nothing from the bash-completion package, so it also
# works when sourced by hand. Results are read with mapfile: no word splitting, no globbing of
# "-?" or of file names.

_tessimeter() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  # bash splits "--input=x" into "--input" "=" "x".
  if [[ $cur == = ]]; then
    cur=
  elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi

  # Every unambiguous abbreviation of a long option takes its argument too.
  case $prev in
    -i | --i | --in | --inp | --inpu | --input)
      compopt -o filenames 2>/dev/null
      # Directories to walk into, and PNG files in any letter case.
      mapfile -t COMPREPLY < <(compgen -d -- "$cur"; compgen -f -X '!*.[pP][nN][gG]' -- "$cur")
      return 0
      ;;
    -o | --o | --ou | --out | --outp | --outpu | --output)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return 0
      ;;
    -r | -R | -m | -b | -B | --s | --st* | --en | --end* | --m | --ma* | --box* | --bor*)
      # A number or a colour: nothing to offer.
      COMPREPLY=()
      return 0
      ;;
  esac

  if [[ $cur == -* ]]; then
    local long='--input= --output= --edge --no-edge --start-radius= --end-radius= --mask-colour=
      --box-colour= --border-colour= --verbose --version --help'
    local short='-i -o -e -E -r -R -m -b -B -v -V -?'
    if [[ $cur == --* ]]; then
      mapfile -t COMPREPLY < <(compgen -W "$long" -- "$cur")
      # No blank after an option that wants its argument after the "=".
      if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]]; then
        compopt -o nospace 2>/dev/null
      fi
    else
      mapfile -t COMPREPLY < <(compgen -W "$short $long" -- "$cur")
    fi
    return 0
  fi
  COMPREPLY=()
}

complete -F _tessimeter tessimeter

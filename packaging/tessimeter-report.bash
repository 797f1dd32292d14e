# bash completion for tessimeter-report. Needs nothing from the bash-completion package, so it
# also works when sourced by hand. Results are read with mapfile: no word splitting, no globbing
# of "-?" or of file names.

_tessimeter_report() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  # bash splits "--plot=x" into "--plot" "=" "x".
  if [[ $cur == = ]]; then
    cur=
  elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi

  # Every unambiguous abbreviation of a long option takes its argument too.
  case $prev in
    --co | --cou* | --p | --pl*)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return 0
      ;;
    -m | -r | -R | -j | --m | --ma* | --me* | --t* | --g* | --cr* | --com* | --s* | --en* | --pa* | --j*)
      # A number, a colour, a size or a rectangle: nothing to offer.
      COMPREPLY=()
      return 0
      ;;
  esac

  if [[ $cur == -* ]]; then
    local long='--help --version --mask-colour= --tolerance= --threshold= --alpha --edge --no-edge
      --start-radius= --end-radius= --grids= --crop= --csv --counts-csv= --plot= --no-header
      --part= --jobs= --memory= --null --common-range= --title= --methods --volume --lacunarity'
    local short='-? -V -m -e -E -r -R -j -0'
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
  # The pictures: directories to walk into, and PNG files in any letter case.
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -d -- "$cur"; compgen -f -X '!*.[pP][nN][gG]' -- "$cur")
}

complete -F _tessimeter_report tessimeter-report

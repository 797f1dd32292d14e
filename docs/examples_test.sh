#!/usr/bin/env bash
# Runs the examples of a document as written and compares what they print with the text.
# Usage: examples_test.sh PROGRAM_DIR SOURCE_DIR DOCUMENT
# An example is a "$ command" line, continued by "> " lines, followed by the lines it prints
# (standard output and standard error together), inside a ```console block of a Markdown file
# or an .EX/.EE block of a manual page. Each runs in a scratch folder holding the pictures of
# examples/ (there and in examples/; one folder for each block), with build/ leading to PROGRAM_DIR and PROGRAM_DIR first
# on PATH. A command that another tool missing on this machine stops (status 127) is skipped.
set -euo pipefail
programs=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
document=$3

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/examples" "$scratch/run"
cp "$source_dir"/examples/*.png "$scratch/examples/"

# The blocks of the document as plain text, each line prefixed with B (begin), L or E (end).
extract() {
  case $document in
    *.md)
      # A block may be indented (in a list item): its lines lose the fence's indentation.
      awk '!inside && /^ *```console[[:space:]]*$/ {
             inside = 1; indent = index($0, "`") - 1; print "B"; next }
           inside && /^ *```/ {inside = 0; print "E"; next}
           inside {print "L" substr($0, indent + 1)}' "$document" ;;
    *)
      awk '/^\.EX/ {inside = 1; print "B"; next}
           /^\.EE/ {inside = 0; print "E"; next}
           inside {print "L" $0}' "$document" |
        sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\(dq/"/g' -e 's/\\(ha/^/g' \
          -e 's/\\(ti/~/g' -e 's/\\&//g' -e 's/\\e/\\/g' ;;
  esac
}

examples=0 failures=0 skipped=0 blocks=0 folder=
command= have_command=0 expected_lines=()
run_example() {
  ((have_command)) || return 0
  have_command=0
  examples=$((examples + 1))
  local status=0 actual expected
  expected=$(printf '%s\n' "${expected_lines[@]}")
  actual=$(cd "$folder" && PATH="$programs:$PATH" bash -c "$command" 2>&1) || status=$?
  if ((status == 127)) && [[ $actual != *tessimeter* ]]; then
    echo "skipped, a tool is missing here: \$ $command"$'\n'"$actual"
    skipped=$((skipped + 1))
    return 0
  fi
  if [[ $actual != "$expected" ]]; then
    echo "FAILED: \$ $command"
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") || true
    failures=$((failures + 1))
  fi
}

while IFS= read -r line; do
  kind=${line:0:1} text=${line:1}
  case $kind in
    B)
      # The commands of one block run one after the other in a folder of their own.
      command= have_command=0 expected_lines=() blocks=$((blocks + 1))
      folder=$scratch/run/$blocks
      mkdir "$folder"
      cp "$scratch"/examples/*.png "$folder/"
      cp -r "$scratch/examples" "$folder/examples"
      ln -s "$programs" "$folder/build" ;;
    E) run_example ;;
    L)
      if [[ $text == '$ '* ]]; then
        run_example
        command=${text:2} have_command=1 expected_lines=()
      elif [[ $text == '> '* ]] && ((have_command && ${#expected_lines[@]} == 0)); then
        command+=$'\n'${text:2}
      elif ((have_command)); then
        expected_lines+=("$text")
      fi ;;
  esac
done < <(extract)

echo "$document: $examples examples, $failures failed, $skipped skipped"
((examples > 0)) || { echo "no examples found in $document"; exit 1; }
((failures == 0))

#!/usr/bin/env bash
# Checks the tables of GLOSSARY.md (or the Markdown file given second): every row has the cells
# of its table's header, the header is followed by its separator row, and every file or
# directory a cell names in backticks exists in the tree (a name not found from the root is
# looked for in the directory of the cell's last path before it; `*` globs). Prints each fault
# with its line and exits 1 when there is one. Usage: check-glossary.sh SOURCE_DIR [FILE]; other
# arguments are refused with status 2.
set -euo pipefail
if [[ $# != 1 && $# != 2 ]] || [[ -z $1 ]]; then
  echo "usage: check-glossary.sh SOURCE_DIR [FILE]" >&2
  exit 2
fi
root=$1
file=${2:-$root/GLOSSARY.md}
[ -r "$file" ] || { echo "check-glossary: cannot read $file" >&2; exit 1; }

# awk splits the rows and lists the names cell by cell; the shell looks each name up, from the
# root of the tree or else from the directory of the cell's last path found from the root.
exists() {
  local p
  # shellcheck disable=SC2086 # the name may be a glob
  for p in $1; do [ -e "$p" ] && return 0; done
  return 1
}
faults=0
dir=""
while IFS=$'\t' read -r kind line name; do
  case $kind in
    row) echo "$file:$line: $name"; faults=1 ;;
    cell) dir="" ;;
    path)
      if exists "$root/$name"; then
        case $name in */*) dir=${name%/*}/ ;; esac
      elif [ -z "$dir" ] || ! exists "$root/$dir$name"; then
        echo "$file:$line: \`$name\` names no file of the tree"
        faults=1
      fi
      ;;
  esac
done < <(awk '
  function cells(s,    n, i, c, tick, cur) {
    # The cells of a row "| a | b |", split at bars outside backticks and not escaped.
    n = 0; tick = 0; cur = ""
    for (i = 2; i <= length(s); i++) {
      c = substr(s, i, 1)
      if (c == "\\" && substr(s, i + 1, 1) == "|") { cur = cur "|"; i++; continue }
      if (c == "`") tick = !tick
      if (c == "|" && !tick) { cell[++n] = cur; cur = ""; continue }
      cur = cur c
    }
    if (cur ~ /[^ ]/) return -1  # text after the last bar
    return n
  }
  function names(s, line,    rest, t) {
    # The backticked names of one cell that look like paths.
    printf "cell\t%d\n", line
    rest = s
    while (match(rest, /`[^`]*`/)) {
      t = substr(rest, RSTART + 1, RLENGTH - 2)
      rest = substr(rest, RSTART + RLENGTH)
      if (t !~ /^[A-Za-z0-9_.*\/-]+$/ || t !~ /[A-Za-z]/) continue
      if (t ~ /\// || t ~ /\.(h|cc|def|md|sh|cmake)$/) printf "path\t%d\t%s\n", line, t
    }
  }
  /^\|/ {
    n = cells($0)
    if (!in_table) {
      in_table = 1; width = n; header = NR
      if (n < 1) printf "row\t%d\tthe header row has no cells\n", NR
      next
    }
    if (NR == header + 1) {
      sep = ($0 ~ /^\|( *:?-+:? *\|)+ *$/)
      if (!sep) printf "row\t%d\tthe header is not followed by its separator row\n", NR
      else if (n != width)
        printf "row\t%d\tthe separator has %d cells, the header %d\n", NR, n, width
      next
    }
    if (n < 0) printf "row\t%d\ttext after the last bar of the row\n", NR
    else if (n != width) printf "row\t%d\t%d cells in a table of %d columns\n", NR, n, width
    for (i = 1; i <= n; i++) names(cell[i], NR)
    next
  }
  { in_table = 0 }
' "$file")
exit $faults

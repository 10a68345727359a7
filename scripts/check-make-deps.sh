#!/usr/bin/env bash
# Checks a configured build tree of the Unix Makefiles generator (it need not be built): every
# program that names the file of another target (a program or plug-in it starts, through a
# compile definition of its own or of a library it links, or a file its link waits for)
# depends on that target. Make builds a target only after the targets it depends on; a file
# without that dependency stops the build with "No rule to make target". Ninja finds the rule
# of any file of the build, so a Ninja tree shows nothing of this.
# Usage: scripts/check-make-deps.sh BUILD_DIR
set -euo pipefail
[[ $# -eq 1 ]] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
makefile2=$build/CMakeFiles/Makefile2
[[ -f $makefile2 ]] || { echo "$build: not a Unix Makefiles build tree" >&2; exit 2; }

# Each target's directory in the tree (dir/CMakeFiles/name.dir) and the file it builds, both
# relative to the tree.
declare -A target_of output_of
while IFS= read -r rules; do
  dir=${rules#"$build"/}
  dir=${dir%/build.make}
  out=$(awk -v link="$dir/link.txt" '$2 == link && $1 ~ /:$/ { print substr($1, 1, length($1) - 1) }' \
        "$rules" | head -n 1)
  [[ -n $out ]] || continue
  target_of[$out]=$dir
  output_of[$dir]=$out
done < <(find "$build" -path '*/CMakeFiles/*.dir/build.make' | sort)
(( ${#target_of[@]} > 0 )) || { echo "$build: no target found" >&2; exit 2; }

# The target dependencies make follows, one "dir/all: dir/all" line each.
declare -A depends
while IFS= read -r line; do depends[$line]=1; done < <(grep -E '^[^ ]+/all: [^ ]+/all$' "$makefile2")

# The files of the build that the compile definitions of each target name.
declare -A named_by
for dir in "${!output_of[@]}"; do
  flags=$build/$dir/flags.make
  [[ -f $flags ]] && named_by[$dir]=$({ grep -o "$build/[^\"\\ ]*" "$flags" || true; } | sed "s|^$build/||")
done

status=0
checked=0
for dir in "${!output_of[@]}"; do
  out=${output_of[$dir]}
  [[ $out == *.a || $out == *.so ]] && continue
  # What the program's link waits for, and the files named in its own compile definitions and
  # in those of the libraries it links.
  waits=$(awk -v out="$out:" '$1 == out { print $2 }' "$build/$dir/build.make")
  named=${named_by[$dir]:-}
  for w in $waits; do
    [[ $w == *.a && -n ${target_of[$w]:-} ]] && named+=$'\n'${named_by[${target_of[$w]}]:-}
  done
  checked=$((checked + 1))
  for f in $(printf '%s\n' $waits $named | sort -u); do
    dep=${target_of[$f]:-}
    [[ -n $dep && $dep != "$dir" ]] || continue
    if [[ -z ${depends["$dir/all: $dep/all"]:-} ]]; then
      name=${dep##*/}
      echo "$out names $f but does not depend on its target ${name%.dir}" >&2
      status=1
    fi
  done
done
echo "checked the dependencies of $checked programs in $build"
exit $status

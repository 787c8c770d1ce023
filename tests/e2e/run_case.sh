#!/usr/bin/env bash
# Runs end-to-end cases of cases.txt against the real binaries.
#
#   run_case.sh [--redo] [--work DIR] [--threads N] MICALC CECALC [CASE...]
#
# Each case gets a fresh directory DIR/<case>/run (DIR defaults to a new
# temporary directory) holding copies of its fixtures; the program runs there
# with stdin from /dev/null, so default output names stay short (data.txt.mi).
# Standard output, the exit status and every listed file are compared byte for
# byte with the expected files; standard error too when the case lists it
# ("stderr"), else it must stay empty; and the run must leave no file that
# the case does not list. A passing case's directory is removed; a failing
# one is kept, with a diff printed for every mismatch.
#
# Fixtures may also be generated (gen.sh), be directories or links, and a
# check may compare a fixture with its original after the run (see cases.txt).
#
# --threads N runs every case that has arguments with "-t N" in front of
# them (an own -t of the case comes later and wins) and compares standard
# output without the settings line of the thread count: every other byte
# must be the same at any thread count (standard error whole).
#
# --redo writes the actual output as <expected file>.new next to each expected
# file that differs, for a person to review and rename. The tests never use it.
# Without CASE, every case of the manifest runs.

set -u
# bytes stay bytes: file names, ids and outputs that are no UTF-8
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# what a completed run writes last on standard error
closing_line='^(micalc|cecalc|cecalc-mpi): .* -> .*[( ][0-9]+\.[0-9]{2} s\)$'
manifest=$here/cases.txt
redo=0
work=
threads=

while [ $# -gt 0 ]; do
  case $1 in
    --redo) redo=1; shift ;;
    --work) work=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    -*) echo "run_case.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [ $# -lt 2 ]; then
  echo "usage: run_case.sh [--redo] [--work DIR] [--threads N] MICALC CECALC [CASE...]" >&2
  exit 2
fi
micalc=$1
cecalc=$2
shift 2
# the programs run from the work directory: make relative paths absolute
case $micalc in /*) ;; */*) micalc=$PWD/$micalc ;; esac
case $cecalc in /*) ;; */*) cecalc=$PWD/$cecalc ;; esac

trim() {
  local s=$1
  s=${s#"${s%%[![:space:]]*}"}
  s=${s%"${s##*[![:space:]]}"}
  printf '%s' "$s"
}

# a manifest word with \xHH escapes (bytes that are no UTF-8) as its bytes
decode() {
  case $1 in
    *'\x'*) printf '%b' "$1" ;;
    *) printf '%s' "$1" ;;
  esac
}

# the case names of the manifest, in order
case_names() {
  local line
  while IFS= read -r line; do
    case $line in '#'* | '') continue ;; esac
    trim "${line%%|*}"
    echo
  done < "$manifest"
}

# compare FILE with EXPECTED; on a mismatch print a diff (and write .new in redo mode)
compare() {
  local actual=$1 expected=$2 what=$3
  if [ ! -e "$actual" ]; then
    echo "FAIL: $what was not written"
    return 1
  fi
  if [ -f "$expected" ] && cmp -s "$expected" "$actual"; then
    return 0
  fi
  if [ ! -f "$expected" ]; then
    echo "FAIL: $what: no expected file ${expected#"$here"/}"
  else
    echo "FAIL: $what differs from ${expected#"$here"/}:"
    diff -u --label "expected/${expected#"$here"/expected/}" --label "actual $what" \
      "$expected" "$actual" | head -n 80 | cut -c 1-300
  fi
  if [ "$redo" = 1 ] && [ "${expected#"$here"/}" != "$expected" ]; then
    cp "$actual" "$expected.new"
    echo "      wrote ${expected#"$here"/}.new"
  fi
  return 1
}

# "same:NAME": the fixture NAME is still what the case made of it: a file with
# its original bytes (and still a file of its own kind: not replaced by a link),
# a directory, a symbolic link to the same target
same() {
  local name=$1 dir=$2 run=$3 file=$4 from=$5
  local path=$run/$file
  case $from in
    file:* | gen:*)
      if [ -L "$path" ] || [ ! -f "$path" ]; then
        echo "FAIL: $file is no longer a regular file"
        return 1
      fi
      local original=$here/fixtures/${from#file:}
      if [ "${from#gen:}" != "$from" ]; then
        original=$dir/original.$file
        bash "$here/gen.sh" "${from#gen:}" > "$original" || return 1
      fi
      if ! cmp -s "$original" "$path"; then
        echo "FAIL: $file was changed:"
        cmp "$original" "$path" 2>&1 | head -n 2
        return 1
      fi ;;
    dir)
      if [ -L "$path" ] || [ ! -d "$path" ]; then
        echo "FAIL: $file is no longer a directory"
        return 1
      fi ;;
    link:*)
      if [ ! -L "$path" ] || [ "$(readlink "$path")" != "${from#link:}" ]; then
        echo "FAIL: $file is no longer a link to ${from#link:}"
        return 1
      fi ;;
    *)
      echo "FAIL: case $name: same:$file names no fixture"
      return 1 ;;
  esac
  return 0
}

run_one() {
  local name=$1 line= found=0
  while IFS= read -r line; do
    case $line in '#'* | '') continue ;; esac
    if [ "$(trim "${line%%|*}")" = "$name" ]; then found=1; break; fi
  done < "$manifest"
  if [ "$found" = 0 ]; then
    echo "FAIL: no case $name in ${manifest#"$here"/}"
    return 1
  fi

  local f_name f_prog f_fix f_args f_status f_checks extra
  IFS='|' read -r f_name f_prog f_fix f_args f_status f_checks extra <<< "$line"
  f_prog=$(trim "$f_prog"); f_fix=$(trim "$f_fix"); f_args=$(trim "$f_args")
  f_status=$(trim "$f_status"); f_checks=$(trim "$f_checks")
  if [ -n "${extra:-}" ] || [ -z "$f_checks" ]; then
    echo "FAIL: case $name: malformed manifest line"
    return 1
  fi

  local bin
  case $f_prog in
    micalc) bin=$micalc ;;
    cecalc) bin=$cecalc ;;
    *) echo "FAIL: case $name: unknown program '$f_prog'"; return 1 ;;
  esac
  if [ ! -x "$bin" ]; then
    echo "FAIL: case $name: $bin is not an executable"
    return 1
  fi

  local dir=$work/$name
  local run=$dir/run
  rm -rf "$dir"
  mkdir -p "$run" || return 1
  run=$(cd "$run" && pwd -P)

  # fixtures, each "src" or "src=name" (a copy of fixtures/src), "gen:G=name"
  # (the output of gen.sh G), "dir:name" (an empty directory), "link:T=name"
  # (a symbolic link to T) or "hard:F=name" (a hard link to the work-directory
  # file F); origin[name] records how to make it again, for "same:" checks
  local -a keep=() items=()
  local -A origin=()
  local item src dest input=
  if [ "$f_fix" != "-" ]; then
    read -ra items <<< "$f_fix"
    for item in "${items[@]}"; do
      item=$(decode "$item")
      case $item in
        gen:*=*)
          src=${item#gen:}; dest=${src#*=}; src=${src%%=*}
          if ! bash "$here/gen.sh" "$src" > "$run/$dest"; then
            echo "FAIL: case $name: generator $src failed"
            return 1
          fi
          origin[$dest]=gen:$src ;;
        dir:*)
          dest=${item#dir:}
          mkdir "$run/$dest" || return 1
          origin[$dest]=dir ;;
        link:*=*)
          src=${item#link:}; dest=${src#*=}; src=${src%%=*}
          ln -s "$src" "$run/$dest" || return 1
          origin[$dest]=link:$src ;;
        hard:*=*)
          src=${item#hard:}; dest=${src#*=}; src=${src%%=*}
          ln "$run/$src" "$run/$dest" || return 1
          origin[$dest]=${origin[$src]:-} ;;
        *)
          src=${item%%=*}
          dest=${item#*=}
          if ! cp "$here/fixtures/$src" "$run/$dest"; then
            echo "FAIL: case $name: fixture $src missing"
            return 1
          fi
          origin[$dest]=file:$src ;;
      esac
      keep+=("$dest")
      [ -n "$input" ] || input=$dest
    done
  fi

  # arguments
  local -a args=()
  local word
  if [ "$f_args" != "-" ]; then
    [ -z "$threads" ] || args+=(-t "$threads")
    read -ra items <<< "$f_args"
    for word in "${items[@]}"; do
      word=$(decode "$word")
      word=${word//@IN@/$input}
      word=${word//@DIR@/$run}
      args+=("$word")
    done
  fi

  local status
  (cd "$run" && exec "$bin" "${args[@]}") < /dev/null > "$dir/stdout.raw" 2> "$dir/stderr.raw"
  status=$?

  # the work directory reads as @DIR@ in standard output and standard error
  local pattern
  pattern=$(printf '%s' "$run" | sed 's/[][\/.^$*]/\\&/g')
  sed "s/$pattern/@DIR@/g" "$dir/stdout.raw" > "$dir/stdout"
  sed "s/$pattern/@DIR@/g" "$dir/stderr.raw" > "$dir/stderr"

  local failed=0
  if [ "$status" != "$f_status" ]; then
    echo "FAIL: exit status $status, expected $f_status"
    failed=1
  fi
  # A run that completes ends standard error with its closing line, which the
  # check "closing" compares (its time as @TIME@); the other checks of
  # standard error leave it out.
  : > "$dir/closing"
  if [ -s "$dir/stderr" ] && tail -n 1 "$dir/stderr" | grep -q -E "$closing_line"; then
    tail -n 1 "$dir/stderr" | sed -E 's/([( ])[0-9]+\.[0-9]{2} s\)$/\1@TIME@ s)/' > "$dir/closing"
    sed -i '$d' "$dir/stderr"
  elif [ "$status" = 0 ] && grep -q -F '[please, wait...]' "$dir/stdout"; then
    echo "FAIL: a completed run without its closing line on standard error"
    failed=1
  fi
  local check file ref
  read -ra items <<< "$f_checks"
  # standard error is empty unless a check compares it
  local errChecked=0
  for check in "${items[@]}"; do
    [ "${check%%:*}" = stderr ] && errChecked=1
  done
  if [ "$errChecked" = 0 ] && [ -s "$dir/stderr" ]; then
    echo "FAIL: standard error is not empty:"
    head -n 40 "$dir/stderr"
    failed=1
  fi

  for check in "${items[@]}"; do
    check=$(decode "$check")
    if [ "${check#!}" != "$check" ]; then
      file=${check#!}
      if [ -e "$run/$file" ] || [ -L "$run/$file" ]; then
        echo "FAIL: $file must not exist"
        failed=1
      fi
      continue
    fi
    if [ "${check#same:}" != "$check" ]; then
      same "$name" "$dir" "$run" "${check#same:}" "${origin[${check#same:}]:-}" || failed=1
      continue
    fi
    file=${check%%:*}
    ref=$name/$file
    [ "$file" = "$check" ] || ref=${check#*:}
    local expected=$here/expected/$ref
    if [ "${ref#gen:}" != "$ref" ]; then
      # an expected file made at test time
      mkdir -p "$dir/expected"
      expected=$dir/expected/${ref#gen:}
      if ! bash "$here/gen.sh" "${ref#gen:}" > "$expected"; then
        echo "FAIL: generator ${ref#gen:} failed"
        failed=1
        continue
      fi
    fi
    if [ "$file" = stdout ] && [ -n "$threads" ]; then
      # the settings line of the thread count is the one line that may differ
      local kept=$dir/expected.stdout
      grep -v -x -E ' {18}threads: -?[0-9]+' "$expected" > "$kept"
      grep -v -x -E ' {18}threads: -?[0-9]+' "$dir/stdout" > "$dir/stdout.kept"
      compare "$dir/stdout.kept" "$kept" "standard output" || failed=1
    elif [ "$file" = stdout ]; then
      compare "$dir/stdout" "$expected" "standard output" || failed=1
    elif [ "$file" = stderr ]; then
      compare "$dir/stderr" "$expected" "standard error" || failed=1
    elif [ "$file" = closing ]; then
      compare "$dir/closing" "$expected" "the closing line" || failed=1
    else
      compare "$run/$file" "$expected" "$file" || failed=1
      keep+=("$file")
    fi
  done

  # nothing else may have been created
  local path k listed
  while IFS= read -r path; do
    listed=0
    for k in "${keep[@]}"; do
      if [ "$path" = "$k" ]; then listed=1; break; fi
    done
    if [ "$listed" = 0 ]; then
      echo "FAIL: unexpected file $path"
      failed=1
    fi
  done < <(cd "$run" && find . -mindepth 1 | sed 's|^\./||' | sort)

  if [ "$failed" = 0 ]; then
    rm -rf "$dir"
    return 0
  fi
  echo "      command: (cd $run && $bin ${args[*]})"
  echo "      actual output kept in $dir"
  return 1
}

own_work=0
if [ -z "$work" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/e2e.XXXXXX") || exit 2
  own_work=1
fi
mkdir -p "$work" || exit 2
work=$(cd "$work" && pwd -P)

if [ $# -eq 0 ]; then
  mapfile -t cases < <(case_names)
  set -- "${cases[@]}"
fi

bad=0
for name in "$@"; do
  if run_one "$name"; then
    echo "ok   $name"
  else
    echo "FAIL $name"
    bad=1
  fi
done
[ "$own_work" = 0 ] || rmdir "$work" 2> /dev/null
exit "$bad"

#!/usr/bin/env bash
# The manual page and the bash completion against the program they describe:
#   bash packaging/documents_test.sh PROGRAM APP_FOLDER
# PROGRAM is the built doi-harvest, APP_FOLDER holds doi-harvest.1 and
# doi-harvest.bash-completion. Checks that groff reads the page without a
# warning, that the page and the completion name exactly the long options
# that --help names, and what the completion offers at each place of a
# command line, in a folder of files and folders made here.
set -uo pipefail
program=$(realpath "$1")
page=$(realpath "$2/doi-harvest.1")
completion=$(realpath "$2/doi-harvest.bash-completion")

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAIL: $*" >&2
}

# --- the page reads without a warning (-ww: every warning; -k: UTF-8 in) ---
if ! command -v groff >/dev/null; then
  fail "groff is missing (Debian: groff-base; scripts/install-deps.sh --tests installs it)"
else
  warnings=$(groff -k -ww -z -man -Tutf8 "$page" 2>&1)
  status=$?
  if [ "$status" -ne 0 ] || [ -n "$warnings" ]; then
    fail "groff on $page (status $status): $warnings"
  else
    pass
  fi
fi

# --- the same long options in --help, the page and the completion ---
long_options() { grep -oE -- '--[a-z][a-z0-9]*(-[a-z0-9]+)*' | sort -u; }
help_options=$("$program" --help | long_options)
# Options in troff are written \-\-name\-more.
page_options=$(sed 's/\\-/-/g' "$page" | long_options)
completion_options=$(long_options <"$completion")
if [ -z "$help_options" ]; then
  fail "$program --help names no option"
fi
for described in page completion; do
  options_var=${described}_options
  missing=$(comm -23 <(echo "$help_options") <(echo "${!options_var}"))
  extra=$(comm -13 <(echo "$help_options") <(echo "${!options_var}"))
  if [ -n "$missing" ] || [ -n "$extra" ]; then
    fail "the $described and --help differ: missing [${missing//$'\n'/ }], not in --help [${extra//$'\n'/ }]"
  else
    pass
  fi
done

# --- what the completion offers ---
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists" "$work/out dir"
touch "$work/dois.txt" "$work/--odd.txt"

# Runs the completion for the words of a command line, the last one being
# completed, in the folder made above; prints the offers, sorted, on one
# line, and "[filenames]" first when the completion asked bash to treat them
# as file names (so that folders get their "/" and blanks are quoted).
complete_words() {
  (
    cd "$work" || exit 1
    # shellcheck source=/dev/null
    source "$completion"
    # compopt works only inside a completion bash runs; here it is noted.
    filenames=""
    compopt() { [ "$*" = "-o filenames" ] && filenames="[filenames]"; }
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    _doi_harvest doi-harvest "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    echo "$filenames$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd'|')"
  )
}

# words of the command line | expected offers
cases=(
  "doi-harvest ''|[filenames]--odd.txt|collect|dois.txt|lists|out dir"
  "doi-harvest col|[filenames]collect"
  "doi-harvest --|--help|--mirror|--version"
  "doi-harvest collect --|--download|--extract|--fresh|--help|--hold-after|--mirror|--no-proxy|--on-hold|--out|--print-links|--proxy|--retry-all"
  "doi-harvest collect --f|--fresh"
  "doi-harvest collect ''|[filenames]--odd.txt|dois.txt|lists|out dir"
  "doi-harvest collect d|[filenames]dois.txt"
  "doi-harvest collect dois.txt --out ''|[filenames]lists|out dir"
  "doi-harvest collect dois.txt --out o|[filenames]out dir"
  "doi-harvest collect --out = ''|[filenames]lists|out dir"
  "doi-harvest collect --out = l|[filenames]lists"
  "doi-harvest collect --out =|[filenames]lists|out dir"
  "doi-harvest collect --mirror ''|"
  "doi-harvest collect --mirror = ''|"
  "doi-harvest collect -- --|[filenames]--odd.txt"
  "doi-harvest collect dois.txt --|--download|--extract|--fresh|--help|--hold-after|--mirror|--no-proxy|--on-hold|--out|--print-links|--proxy|--retry-all"
  "doi-harvest collect --hold-after ''|"
  "doi-harvest collect --on-hold ''|stop|wait"
  "doi-harvest collect --extract ''|[filenames]--odd.txt|dois.txt|lists|out dir"
  "doi-harvest collect --extract = d|[filenames]dois.txt"
  "doi-harvest collect --proxy ''|"
  "doi-harvest collect --proxy = ''|"
  "doi-harvest collect --no-proxy --p|--print-links|--proxy"
  "doi-harvest --extract ''|"
)
for case in "${cases[@]}"; do
  line=${case%%|*}
  expected=${case#*|}
  eval "words=($line)"
  # A last word "=" is the one being completed, as bash splits "--out=".
  got=$(complete_words "${words[@]}")
  if [ "$got" = "$expected" ]; then
    pass
  else
    fail "completing \"$line\": got [$got], expected [$expected]"
  fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

#!/usr/bin/env bash
# The Debian package as a user gets it: builds it (scripts/package.sh), runs
# lintian on it, installs it with apt-get, checks what it installed (the
# program, its manual page, desktop entry, AppStream data, completion and
# documents), runs the installed doi-harvest collect against a mirror of ours
# on 127.0.0.1 and starts its window on an X server of ours, then removes the
# package and checks that none of its files is left.
#   bash scripts/package-test.sh
# Needs root (it installs and removes a package): skipped otherwise. Fails
# when a doi-harvest package is installed already, rather than replace it.
set -uo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "package-test.sh: skipped: installing and removing the package needs root (run it as root)"
  exit 0
fi
if dpkg-query -W -f='${Status}' doi-harvest 2>/dev/null | grep -q 'install ok installed'; then
  echo "package-test.sh: a doi-harvest package is installed already; remove it first (apt-get purge doi-harvest)" >&2
  exit 1
fi
bash scripts/install-deps.sh --package || exit 1

passed=0
failed=0
ok() {
  passed=$((passed + 1))
  echo "ok: $*"
}
fail() {
  failed=$((failed + 1))
  echo "FAIL: $*"
}
# check DESCRIPTION COMMAND...: the command's status says, within two minutes.
check() {
  local what=$1
  shift
  local output
  if output=$(timeout 120 "$@" 2>&1); then
    ok "$what"
  else
    fail "$what: $output"
  fi
}

work=$(mktemp -d)
mirror_pid=""
xvfb_pid=""
installed=0
cleanup() {
  [ -n "$mirror_pid" ] && kill "$mirror_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  if [ "$installed" = 1 ]; then
    DEBIAN_FRONTEND=noninteractive timeout 900 apt-get purge -y -q doi-harvest >/dev/null 2>&1
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    if [ "$SECONDS" -ge "$deadline" ]; then return 1; fi
    sleep 0.2
  done
}

# --- the package ---
deb=$(bash scripts/package.sh | tail -n 1)
status=$?
if [ "$status" -ne 0 ] || [ ! -f "$deb" ]; then
  fail "scripts/package.sh (status $status) named no package: \"$deb\""
  echo "$passed passed, $failed failed"
  exit 1
fi
echo "package: $deb"
version=$(dpkg-deb -f "$deb" Version)
architecture=$(dpkg --print-architecture)
if [ "$(basename "$deb")" = "doi-harvest_${version}_${architecture}.deb" ]; then
  ok "the package's file name carries its version $version"
else
  fail "the package's file name $(basename "$deb") is not doi-harvest_${version}_${architecture}.deb"
fi
depends=$(dpkg-deb -f "$deb" Depends)
missing_depends=""
# libqt6widgets6 and libcurl4 come from dpkg-shlibdeps, the rest are named.
for package in libqt6widgets6 libcurl4 qt6-qpa-plugins libqt6svg6 qt6-translations-l10n; do
  [[ ", $depends," == *", $package"[\ ,]* ]] || missing_depends+=" $package"
done
if [ -z "$missing_depends" ]; then
  ok "Depends: $depends"
else
  fail "Depends lacks$missing_depends: $depends"
fi
recommends=$(dpkg-deb -f "$deb" Recommends)
if [[ $recommends == *"fonts-wqy-microhei | fonts-noto-cjk"* ]]; then
  ok "Recommends: $recommends"
else
  fail "Recommends has no CJK font: $recommends"
fi
section=$(dpkg-deb -f "$deb" Section)
[ "$section" = science ] && ok "Section: science" || fail "Section: $section"

# Errors fail; each warning left is listed in the README with its reason.
lintian_output=$(timeout 600 lintian --fail-on error "$deb" 2>&1)
lintian_status=$?
echo "$lintian_output" | sed 's/^/  lintian: /'
if [ "$lintian_status" -eq 0 ]; then
  ok "lintian finds no error"
else
  fail "lintian (status $lintian_status)"
fi
unlisted=""
for tag in $(echo "$lintian_output" | sed -n 's/^W: [^ ]*: \([^ ]*\).*/\1/p' | sort -u); do
  grep -q -- "\`$tag\`" README.md || unlisted+=" $tag"
done
if [ -z "$unlisted" ]; then
  ok "every lintian warning is listed in the README"
else
  fail "lintian warnings not listed in the README's package section:$unlisted"
fi

# --- installed ---
if DEBIAN_FRONTEND=noninteractive timeout 900 apt-get install -y -q "$(realpath "$deb")" >"$work/apt.log" 2>&1; then
  installed=1
  ok "apt-get install $(basename "$deb")"
else
  fail "apt-get install: $(tail -n 20 "$work/apt.log")"
  echo "$passed passed, $failed failed"
  exit 1
fi
mapfile -t package_files < <(dpkg-query -L doi-harvest)

for file in /usr/bin/doi-harvest /usr/share/applications/doi-harvest.desktop \
  /usr/share/icons/hicolor/scalable/apps/doi-harvest.svg /usr/share/metainfo/doi-harvest.metainfo.xml \
  /usr/share/man/man1/doi-harvest.1.gz /usr/share/bash-completion/completions/doi-harvest \
  /usr/share/doc/doi-harvest/README.md /usr/share/doc/doi-harvest/copyright; do
  if [ -f "$file" ] && printf '%s\n' "${package_files[@]}" | grep -qxF "$file"; then
    ok "installed $file"
  else
    fail "$file is not installed by the package"
  fi
done

if [ "$(command -v doi-harvest)" = /usr/bin/doi-harvest ]; then
  ok "doi-harvest is /usr/bin/doi-harvest on the PATH"
else
  fail "doi-harvest on the PATH is \"$(command -v doi-harvest)\""
fi
version_line=$(timeout 60 doi-harvest --version 2>&1)
if [ "$version_line" = "DOI Harvest $version" ]; then
  ok "doi-harvest --version: $version_line"
else
  fail "doi-harvest --version says \"$version_line\", the package is $version"
fi
manual=$(timeout 60 man -w doi-harvest 2>&1)
if [ "$manual" = /usr/share/man/man1/doi-harvest.1.gz ]; then
  ok "man -w doi-harvest: $manual"
else
  fail "man -w doi-harvest: $manual"
fi
man_warnings=$(MANWIDTH=80 timeout 60 man --warnings=w doi-harvest 2>&1 >"$work/man.txt")
if [ -z "$man_warnings" ] && grep -q "EXIT STATUS" "$work/man.txt"; then
  ok "man doi-harvest renders without a warning"
else
  fail "man doi-harvest: $man_warnings"
fi
check "desktop-file-validate" desktop-file-validate /usr/share/applications/doi-harvest.desktop
check "appstreamcli validate --no-net" appstreamcli validate --no-net /usr/share/metainfo/doi-harvest.metainfo.xml
completion=$(bash -c 'source /usr/share/bash-completion/completions/doi-harvest && complete -p doi-harvest' 2>&1)
if [[ $completion == *"-F _doi_harvest doi-harvest"* ]]; then
  ok "the completion loads: $completion"
else
  fail "the completion does not load: $completion"
fi
unresolved=$(ldd /usr/bin/doi-harvest | grep "not found")
[ -z "$unresolved" ] && ok "every library of the program is there" || fail "ldd: $unresolved"

# --- doi-harvest collect against a mirror of ours ---
# Three DOIs: a page with the download button, a page without one, and no
# page (404). The button's link is a PDF on the same server.
root="$work/mirror"
mkdir -p "$root/10.1234" "$root/files"
printf '%%PDF-1.4\n%% a file of the test\n%%%%EOF\n' >"$root/files/found.pdf"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$root" >"$work/mirror.log" 2>&1 &
mirror_pid=$!
if wait_for 30 grep -q "port [0-9]" "$work/mirror.log"; then
  port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$work/mirror.log" | head -n 1)
  ok "a mirror of ours on 127.0.0.1:$port"
else
  fail "the mirror did not start: $(cat "$work/mirror.log")"
  echo "$passed passed, $failed failed"
  exit 1
fi
link="http://127.0.0.1:$port/files/found.pdf"
printf '<html><body><button onclick="location.href='\''%s?download=true'\''">下载</button></body></html>\n' \
  "$link" >"$root/10.1234/found"
printf '<html><body><p>no button here</p></body></html>\n' >"$root/10.1234/plain"
printf '10.1234/found\r\n10.1234/plain\r\n10.1234/missing\r\n' >"$work/dois.txt"

# A home of its own: no saved mirror, nothing of root's touched.
home="$work/home"
mkdir -p "$home" "$work/out"
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
  timeout 300 doi-harvest collect "$work/dois.txt" --mirror "127.0.0.1:$port" --out "$work/out" --download \
  >"$work/collect.out" 2>"$work/collect.err"
status=$?
sed 's/^/  collect stdout: /' "$work/collect.out"
sed 's/^/  collect stderr: /' "$work/collect.err"
[ "$status" -eq 0 ] && ok "doi-harvest collect exits 0" || fail "doi-harvest collect exits $status"
if grep -q "^完成：共 3 行，请求 3 行，保留 0 行，找到 1 个链接" "$work/collect.out"; then
  ok "the summary line names 3 rows and 1 link"
else
  fail "no summary line of 3 rows and 1 link"
fi
if [ "$(cat "$work/out/采集到的.txt" 2>/dev/null)" = $'\r\n'"$link" ]; then
  ok "采集到的.txt holds the link"
else
  fail "采集到的.txt: $(od -c "$work/out/采集到的.txt" 2>&1 | head -n 5)"
fi
if [ "$(cat "$work/out/没采集到的.txt" 2>/dev/null)" = $'\r\n10.1234/plain\r\n10.1234/missing' ]; then
  ok "没采集到的.txt holds the two other DOIs"
else
  fail "没采集到的.txt: $(od -c "$work/out/没采集到的.txt" 2>&1 | head -n 5)"
fi
report_lines=$(grep -c $'\r$' "$work/out/采集结果.csv" 2>/dev/null)
if [ "${report_lines:-0}" -ge 3 ] && grep -q "页面无下载按钮" "$work/out/采集结果.csv" &&
  grep -q "HTTP 错误 404" "$work/out/采集结果.csv"; then
  ok "采集结果.csv says why the two rows failed"
else
  fail "采集结果.csv: $(head -c 2000 "$work/out/采集结果.csv" 2>&1)"
fi
if cmp -s "$root/files/found.pdf" "$work/out/pdf/10.1234_found.pdf"; then
  ok "pdf/10.1234_found.pdf is the mirror's file"
else
  fail "pdf/10.1234_found.pdf: $(ls -la "$work/out/pdf" 2>&1)"
fi

# --- the window on an X server of ours, through the platform plugin the package needs ---
Xvfb -displayfd 1 -nolisten tcp -screen 0 1024x768x24 >"$work/xvfb.display" 2>"$work/xvfb.log" &
xvfb_pid=$!
display=""
wait_for 30 test -s "$work/xvfb.display" && display=$(head -n 1 "$work/xvfb.display")
if [ -z "$display" ]; then
  fail "Xvfb did not start: $(cat "$work/xvfb.log")"
else
  DISPLAY=:$display HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
    doi-harvest "$work/dois.txt" >"$work/window.log" 2>&1 &
  window_pid=$!
  if DISPLAY=:$display timeout 60 xdotool search --sync --onlyvisible --pid "$window_pid" >/dev/null 2>&1 &&
    wait_for 30 test -s "$home/.local/share/doi-harvest/doi-harvest.sqlite3"; then
    ok "the window shows on X11 and keeps its list in ~/.local/share/doi-harvest"
  else
    fail "the window did not show: $(cat "$work/window.log")"
  fi
  kill "$window_pid" 2>/dev/null
  wait_for 30 bash -c "! kill -0 $window_pid" || kill -KILL "$window_pid" 2>/dev/null
  wait "$window_pid" 2>/dev/null
fi

# --- removed, nothing of it left ---
if DEBIAN_FRONTEND=noninteractive timeout 900 apt-get purge -y -q doi-harvest >"$work/apt.log" 2>&1; then
  installed=0
  ok "apt-get purge doi-harvest"
else
  fail "apt-get purge: $(tail -n 20 "$work/apt.log")"
fi
left=""
for file in "${package_files[@]}"; do
  # Folders the system shares (/usr/share/man/man1...) stay; files and the
  # package's own folders go.
  if [ -d "$file" ] && [ "$file" != /usr/share/doc/doi-harvest ]; then continue; fi
  [ -e "$file" ] && left+=" $file"
done
if [ -z "$left" ] && ! dpkg-query -W -f='${Status}' doi-harvest 2>/dev/null | grep -q installed; then
  ok "no file of the package is left (${#package_files[@]} paths checked)"
else
  fail "left after purge:$left"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

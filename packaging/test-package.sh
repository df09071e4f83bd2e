#!/usr/bin/env bash
# Builds the Debian package in a release build folder, checks what it declares, installs it into
# a scratch dpkg database, unpacks it with dpkg -x into a temporary root and runs the programs
# from there on a new log. Also checks that every manual page renders without a warning and
# that lintian finds no error and no warning. The programs are those of packaging/programs.
# Usage: packaging/test-package.sh [build-folder]   (default build/package)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build/package}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset MARKLET_KEY MARKLET_KEY_FILE

fail() {
    echo "test-package: $*" >&2
    exit 1
}

# Runs a command with its output in $work/out; fails unless it ends with the expected status.
expect() {
    local want=$1
    shift
    local got=0
    "$@" >"$work/out" 2>&1 || got=$?
    [ "$got" -eq "$want" ] || { cat "$work/out" >&2; fail "$* ended with $got, not $want"; }
}

# The programs that the package ships, as packaging/programs lists them.
mapfile -t programs < <(grep -v '^#' "$repo/packaging/programs" | grep -v '^$')

lastLine() { tail -n 1 "$work/out" | tr -d '\r'; }

sizeOf() { stat -c %s "$1"; }

echo "== building the package in $build"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKIT_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j8 >/dev/null
(cd "$build" && rm -f ./*.deb && cpack -G DEB >/dev/null)
debs=("$build"/marklet-kit_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one marklet-kit .deb in $build"
deb=${debs[0]}
echo "   $deb"

echo "== control fields"
[ "$(dpkg-deb -f "$deb" Package)" = marklet-kit ] || fail "wrong package name"
depends=$(dpkg-deb -f "$deb" Depends)
echo "   Depends: $depends"
# Computed by dpkg-shlibdeps from the programs' shared libraries; libc6 at least.
[[ "$depends" == *libc6* ]] || fail "Depends lacks libc6"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no Maintainer"
contents=$(dpkg-deb -c "$deb")
wanted=(./usr/share/doc/marklet-kit/FORMAT.md ./usr/share/doc/marklet-kit/copyright
    ./usr/share/doc/marklet-kit/changelog.gz)
for program in "${programs[@]}"; do
    wanted+=("./usr/bin/$program" "./usr/share/man/man1/$program.1.gz"
        "./usr/share/bash-completion/completions/$program")
done
wanted+=(./usr/share/zsh/vendor-completions/{_tallyset,_marklet,_fennix})
for path in "${wanted[@]}"; do
    grep -q " $path\$" <<<"$contents" || fail "package lacks $path"
done

echo "== dpkg -i into a scratch database"
admin=$work/dpkg-admin
mkdir -p "$admin/info" "$admin/updates" "$work/installed"
touch "$admin/status" "$admin/available"
# The scratch database knows no other package, so only the dependencies are forced.
dpkg --admindir="$admin" --instdir="$work/installed" --force-depends --force-not-root \
    --force-script-chrootless -i "$deb" >"$work/out" 2>&1 || {
    cat "$work/out" >&2
    fail "dpkg -i failed"
}
[ -x "$work/installed/usr/bin/marklet" ] || fail "dpkg -i did not install marklet"
# Every dependency must be one that this Debian system satisfies.
for dep in $(tr ',' '\n' <<<"$depends" | sed 's/(.*//; s/|.*//' | tr -d ' '); do
    dpkg-query -W -f='${Status}\n' "$dep" 2>/dev/null | grep -q 'install ok installed' ||
        fail "dependency $dep is not installed here"
done

echo "== running the programs from a dpkg -x root"
root=$work/root
dpkg -x "$deb" "$root"
export PATH="$root/usr/bin:$PATH"
for program in "${programs[@]}"; do
    [ "$(command -v "$program")" = "$root/usr/bin/$program" ] || fail "$program is not on PATH"
done
cd "$work"

expect 255 marklet
[ "$(lastLine)" = "Incorrect Number of Parameters" ] || fail "marklet usage message"
expect 0 marklet apps.log "User started major application"
grep -q "Message logged." "$work/out" || fail "marklet did not say Message logged."
[ "$(sizeOf apps.log)" -eq 662 ] || fail "a new log is not 662 bytes"
expect 0 marklet apps.log "Backup finished"
[ "$(sizeOf apps.log)" -eq 993 ] || fail "an append did not add 331 bytes"
expect 252 env MARKLET_KEY= marklet apps.log "refused"
[ "$(sizeOf apps.log)" -eq 993 ] || fail "a refused key changed the log"

expect 0 fennix apps.log report.txt
[ "$(wc -l <report.txt)" -eq 3 ] || fail "report has not three lines"
[ "$(sizeOf report.txt)" -eq $((3 * 336)) ] || fail "report lines are not 336 bytes"
sed -n 1p report.txt | grep -q "Tallyset created by Ostrane Software's Marklet 1.0" ||
    fail "report lacks the header entry"
[ "$(sed -n 3p report.txt | cut -c80-94)" = "Backup finished" ] || fail "message not in column 80"

expect 0 fennixcd apps.log delim.txt
[ "$(wc -l <delim.txt)" -eq 3 ] || fail "delimited file has not three lines"
line='^"[0-9]{8}","[0-9]{2}:[0-9]{2}:[0-9]{2}","[0-9A-F]{12}","[^"]+","Backup finished"'$'\r$'
sed -n 3p delim.txt | grep -Eq "$line" || fail "delimited line: $(sed -n 3p delim.txt)"

expect 1 fennix
expect 3 fennix missing.log never.txt
[ ! -e never.txt ] || fail "a missing input created the output"
expect 2 fennixcd apps.log apps.log
[ "$(sizeOf apps.log)" -eq 993 ] || fail "the same file as input and output was written"
expect 0 env MARKLET_KEY="Another key" marklet keyed.log "under another key"
expect 0 env MARKLET_KEY="Another key" fennixcd keyed.log keyed.txt
grep -q '"under another key"' keyed.txt || fail "MARKLET_KEY did not round-trip"

echo "== manual pages"
for page in "${programs[@]}"; do
    file=$root/usr/share/man/man1/$page.1.gz
    warnings=$(gzip -dc "$file" | groff -man -ww -z 2>&1) || fail "groff failed on $page.1"
    [ -z "$warnings" ] || fail "groff warns on $page.1: $warnings"
    man -P cat -l "$file" >"$work/out" 2>&1 || fail "man -l failed on $page.1"
    grep -q "EXIT STATUS" "$work/out" || fail "$page.1 renders without EXIT STATUS"
    man -P cat -M "$root/usr/share/man" "$page" >/dev/null 2>&1 || fail "man $page not found"
done

echo "== lintian"
command -v lintian >/dev/null || fail "lintian is not installed (apt-get install lintian)"
# Every tag of error or warning level fails the check; lintian's informational tags do not.
lintian --tag-display-limit 0 "$deb" >"$work/out" 2>&1 || true
if grep -qE '^[EW]: ' "$work/out"; then
    cat "$work/out" >&2
    fail "lintian finds errors or warnings in the package"
fi
grep -qE '^(N|I|P|X|O): |root privileges' "$work/out" || [ ! -s "$work/out" ] ||
    { cat "$work/out" >&2; fail "lintian did not run"; }

echo "test-package: all checks passed"

#!/usr/bin/env bash
# The completion of the kit's four programs. bash: the files sourced into bash and asked as bash
# asks them (COMP_WORDS, COMP_CWORD): commands, options, the values of options, and files. zsh:
# the files loaded by zsh's own completion system, each naming its commands; skipped (status 77)
# where zsh is not installed.
# Usage: completion-test.sh bash|zsh <completion folder>
set -uo pipefail
shell=$1
folder=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

if [ "$shell" = zsh ]; then
    command -v zsh >/dev/null || { echo "skipped: zsh is not installed"; exit 77; }
    if zsh -f -c "fpath=($folder/zsh \$fpath); autoload -Uz compinit; compinit -u -d $work/zcompdump
        [[ \$_comps[tallyset] == _tallyset && \$_comps[marklet] == _marklet &&
           \$_comps[fennix] == _fennix && \$_comps[fennixcd] == _fennix ]]"; then
        echo "ok: zsh loads _tallyset, _marklet and _fennix for the four programs"
        exit 0
    fi
    echo "FAIL: zsh does not load the completion files"
    exit 1
fi

for file in tallyset marklet fennix; do
    # shellcheck source=/dev/null
    source "$folder/bash/$file" || { echo "FAIL: $file does not load"; exit 1; }
done

# complete_as WORD... : the completions of the last word, one a line, sorted.
complete_as() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    local function
    function=$(complete -p "$1" | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
    "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort
}

expect() {
    local want=$1
    shift
    local got
    got=$(complete_as "$@" | tr '\n' ' ' | sed 's/ $//')
    if [ "$got" != "$want" ]; then
        echo "FAIL: '$*' completes to '$got', not '$want'"
        failed=1
    else
        echo "ok: '$*' -> '$got'"
    fi
}

cd "$work" || exit 1
touch apps.log apps.1.log notes.txt
expect "--help --version check rotate seal ship show stats verify" tallyset ""
expect "ship show" tallyset sh
expect "--help --version" tallyset --
expect "csv json report short" tallyset show --format ""
expect "short" tallyset show -o s
expect "--color=always --color=auto --color=never" tallyset show --color=
expect "--follow --format" tallyset show --fo
expect "--fixed-strings --follow --format" tallyset show --f
expect "--color= --count --cursor-file" tallyset show --c
expect "now today tomorrow yesterday" tallyset show apps.log --since ""
expect "apps.1.log apps.log" tallyset show --follow app
expect "--repair" tallyset check apps.log --r
expect "--json" tallyset check --j
expect "day hour message node user" tallyset stats --by ""
expect "html json text" tallyset stats -o ""
expect "--ignore-case --invert-match" tallyset stats --i
expect "apps.1.log apps.log notes.txt" tallyset rotate ""
expect "--compress" tallyset rotate --c
expect "--max-age --min-size" tallyset rotate --m
expect "14 30 7" tallyset rotate --keep ""
expect "apps.1.log apps.log" tallyset rotate --compress app
expect "--sealing-key --setup" tallyset seal --se
expect "15min 1d 1h 1min 520w 52w" tallyset seal --setup --interval ""
expect "--verify-key --version" tallyset verify --v
expect "apps.1.log apps.log" tallyset verify --verify-key key app
expect "--tls --to" tallyset ship --t
expect "emerg err" tallyset ship --priority e
expect "apps.1.log apps.log" tallyset ship --to h:1 --cursor-file c app
expect "apps.1.log apps.log" marklet app
expect "--help --version" marklet --
expect "" marklet apps.log ""
expect "apps.1.log apps.log" fennix app
expect "notes.txt" fennixcd apps.log no
expect "" fennixcd apps.log notes.txt ""

exit "$failed"

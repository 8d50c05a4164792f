#!/usr/bin/env bash
# The generated bash completion, called as bash calls it (COMP_WORDS and
# COMP_CWORD set, the function run, COMPREPLY read): it offers the commands,
# each command's own options and the values of an option, in a scratch
# directory holding a part file and a directory.
#   completion_test.sh COMPLETION_FILE SCRATCH BUILD32
set -uo pipefail
completion=$1 scratch=$2 build32=$3
rm -rf "$scratch" && mkdir -p "$scratch/out" && touch "$scratch/before.json" && cd "$scratch"
# shellcheck source=/dev/null
source "$completion" || { echo "completion_test: cannot source $completion" >&2; exit 1; }
complete -p kestal-check | grep -q -- '-F _kestal_check' || { echo "not registered" >&2; exit 1; }

failed=0
# offers WORDS... -- EXPECTED...: the line "kestal-check WORDS" completed at its
# last word offers every EXPECTED; a word "!X" means X must not be offered.
offers() {
    local words=() expected=()
    while [ "$1" != -- ]; do words+=("$1"); shift; done
    shift
    expected=("$@")
    COMP_WORDS=(kestal-check "${words[@]}")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _kestal_check
    local offered=" ${COMPREPLY[*]} "
    for want in "${expected[@]}"; do
        if [[ $want == !* ]]; then
            [[ $offered == *" ${want#!} "* ]] || continue
        else
            [[ $offered == *" $want "* ]] && continue
        fi
        echo "completion_test: 'kestal-check ${words[*]}' offered [${COMPREPLY[*]}], wanted $want" >&2
        failed=1
    done
}

offers "" -- batch merge before.json out
offers b -- batch before.json '!merge'
offers --to -- --tolerance '!--json'
offers --format "" -- text json github
offers --color = "" -- auto always never
offers --color = al -- always '!auto'
offers --report "" -- out '!before.json'
offers --json "" -- before.json out
offers before.json batch -- '!batch'
offers batch --d -- --dir '!--report'
offers batch - -- --manifest --jobs -j --plain --guards --quiet --show --format '!--report'
offers batch --format "" -- text github '!json'
offers merge - -- --show '!--format'
offers batch --dir "" -- out '!before.json'
offers batch "" -- --dir --shard
offers merge "" -- before.json
offers merge --j -- --json --junit '!--jobs'
if [ "$build32" = 1 ]; then
    offers --u -- '!--uad'
    offers batch --u -- '!--uad'
else
    offers --u -- --uad
    offers batch --u -- --uad
fi
[ $failed -eq 0 ] && echo "completion_test: passed"
exit $failed

#!/usr/bin/env bash
# Instructions per output sample of each case of zarvo_instructions, counted
# by callgrind. usage: bench/instructions.sh BINARY [base]
set -euo pipefail
binary=$1
shift
dumps=$(mktemp -d)
trap 'rm -rf "$dumps"' EXIT
samples=$(valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$dumps/out" \
    "$binary" "$@" 2>/dev/null | awk '/samples per case/ { print $1 }')
printf '| case | instructions per output sample |\n|---|---|\n'
for dump in $(ls "$dumps" | grep -E '^out\.[0-9]+$' | sort -t. -k2 -n); do
    awk -v n="$samples" '
        /^desc: Trigger: Client Request: / { sub(/^desc: Trigger: Client Request: /, ""); name = $0 }
        /^(summary|totals):/ { total = $2 }
        END { printf "| %s | %.0f |\n", name, total / n }' "$dumps/$dump"
done

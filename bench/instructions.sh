#!/usr/bin/env bash
# Instructions per output sample of each case of zarvo_instructions, counted
# by callgrind. Given two binaries (say a build before a change and one
# after), the tables show both side by side, from one run.
#
# usage: bench/instructions.sh BINARY [BINARY_AFTER] [base] [held]
#   "base" runs the copy for every processor, "held" only the held-chord
#   cases; both go to every binary.
set -euo pipefail
binaries=()
args=()
for arg in "$@"; do
    if [ -x "$arg" ] && [ -f "$arg" ]; then binaries+=("$arg"); else args+=("$arg"); fi
done
set -- "${args[@]+"${args[@]}"}"
dumps=$(mktemp -d)
trap 'rm -rf "$dumps"' EXIT

# One line per dump: its name, then its instruction count.
for i in "${!binaries[@]}"; do
    mkdir "$dumps/$i"
    samples=$(valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$dumps/$i/out" \
        "${binaries[$i]}" "$@" 2>/dev/null | awk '/samples per case/ { print $1 }')
    echo "$samples" >"$dumps/$i/samples"
    for dump in $(ls "$dumps/$i" | grep -E '^out\.[0-9]+$' | sort -t. -k2 -n); do
        awk '/^desc: Trigger: Client Request: / { sub(/^desc: Trigger: Client Request: /, ""); name = $0 }
             /^(summary|totals):/ { total = $2 }
             END { printf "%s\t%s\n", name, total }' "$dumps/$i/$dump"
    done >"$dumps/$i/counts"
done

python3 - "$dumps" "${#binaries[@]}" <<'EOF'
import sys
# The held chord's parts and their lengths in samples (bench/InstructionBench.cpp).
PARTS = {"attack": 28800, "gap": 19200, "sustained": 28800, "rest": 403200}
folder, runs = sys.argv[1], int(sys.argv[2])
window, held, order_w, order_h = [], [], [], []
for i in range(runs):
    samples = int(open(f"{folder}/{i}/samples").read())
    w, h = {}, {}
    for line in open(f"{folder}/{i}/counts", encoding="utf-8", errors="replace"):
        name, total = line.rstrip("\n").split("\t")
        if "|" in name:
            case, part = name.split("|")
            h.setdefault(case, {})[part] = int(total)
            if case not in order_h: order_h.append(case)
        else:
            w[name] = int(total) / samples
            if name not in order_w: order_w.append(name)
    window.append(w)
    held.append(h)

def cell(values):
    shown = ["-" if v is None else f"{v:,.0f}" if v >= 10 else f"{v:.2f}" for v in values]
    if runs == 2 and None not in values and values[0] > 0:
        shown.append(f"{100 * (values[1] / values[0] - 1):+.0f} %")
    return " | ".join(shown)

def stat(parts, what):
    if parts is None or len(parts) != len(PARTS): return None
    if what == "held": return sum(parts.values()) / sum(PARTS.values())
    if what == "ratio": return (parts["attack"] / PARTS["attack"]) / (parts["sustained"] / PARTS["sustained"])
    return parts[what] / PARTS[what]

# Only the cases every run has: a filtered run of one build beside a full one of another.
order_h = [c for c in order_h if all(c in h for h in held)]
order_w = [c for c in order_w if all(c in w for w in window)]
if order_h:
    print("Held chord (instructions per output sample; ratio = attack / sustained)\n")
    for what in ("held", "attack", "sustained", "ratio"):
        head = " | ".join(["before", "after", "change"] if runs == 2 else [what])
        print(f"| case, {what} | {head} |\n|---|" + "---|" * (3 if runs == 2 else 1))
        for case in order_h:
            print(f"| {case} | {cell([stat(h.get(case), what) for h in held])} |")
        print()
if order_w:
    head = " | ".join(["before", "after", "change"] if runs == 2 else ["instructions per output sample"])
    print(f"| case | {head} |\n|---|" + "---|" * (3 if runs == 2 else 1))
    for case in order_w:
        print(f"| {case} | {cell([w.get(case) for w in window])} |")
EOF

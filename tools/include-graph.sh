#!/usr/bin/env bash
# Prints the include graph of one source folder and reports its cycles.
#   tools/include-graph.sh tarrow          edges and cycles of tarrow/
#   tools/include-graph.sh -q engine       cycles only
#
# Edges: "file -> included file" for every #include "..." that names a file of
# the same folder. Two graphs are checked for cycles:
#   files  - the edges as written (a header that includes itself back);
#   units  - a header and its sources as one unit (X.h, X.cpp, X_posix.cpp and
#            X_win32.cpp are unit X): X -> Y when a file of X includes Y's
#            header. A cycle here is two parts that each reach into the other,
#            even when no header includes another one back.
# Exit status: 0 without cycles, 1 with cycles, 2 on a usage error.
set -euo pipefail

quiet=0
if [ "${1:-}" = "-q" ]; then quiet=1; shift; fi
[ $# -eq 1 ] || { echo "usage: $0 [-q] folder" >&2; exit 2; }
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
case "$1" in /*) dir="$1" ;; *) dir="$root/$1" ;; esac
[ -d "$dir" ] || { echo "no folder $1" >&2; exit 2; }

python3 - "$dir" "$quiet" <<'EOF'
import os, re, sys

folder, quiet = sys.argv[1], sys.argv[2] == "1"
files = sorted(f for f in os.listdir(folder) if re.search(r"\.(h|hpp|cpp|c)$", f))
local = set(files)
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')

def unit(name):
    stem = os.path.splitext(name)[0]
    return re.sub(r"_(posix|win32)$", "", stem)

edges = {}
for f in files:
    targets = []
    with open(os.path.join(folder, f), encoding="utf-8", errors="replace") as text:
        for line in text:
            m = include.match(line)
            if m and os.path.basename(m.group(1)) in local and os.path.basename(m.group(1)) != f:
                targets.append(os.path.basename(m.group(1)))
    edges[f] = targets

def cycles(graph):
    """The strongly connected components of more than one node (Tarjan)."""
    index, low, stack, on, found, counter = {}, {}, [], set(), [], [0]
    def visit(v):
        index[v] = low[v] = counter[0]; counter[0] += 1
        stack.append(v); on.add(v)
        for w in graph.get(v, ()):
            if w not in index:
                visit(w); low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop(); on.discard(w); component.append(w)
                if w == v: break
            if len(component) > 1: found.append(sorted(component))
    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index: visit(v)
    return found

units = {}
for f, targets in edges.items():
    u = units.setdefault(unit(f), set())
    for t in targets:
        if unit(t) != unit(f): u.add(unit(t))

if not quiet:
    for f in files:
        for t in edges[f]:
            print(f"{f} -> {t}")

name = os.path.basename(os.path.normpath(folder))
file_cycles = cycles(edges)
unit_cycles = cycles({u: sorted(t) for u, t in units.items()})
for kind, found in (("file", file_cycles), ("unit", unit_cycles)):
    if not found:
        print(f"{name}: no {kind} cycle")
    for c in found:
        print(f"{name}: {kind} cycle among: {' '.join(c)}")
sys.exit(1 if file_cycles or unit_cycles else 0)
EOF

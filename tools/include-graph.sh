#!/usr/bin/env bash
# Prints the include graph of a folder's own files and reports its cycles.
#   tools/include-graph.sh engine
# Each edge is "file -> included file", for every #include "..." that names a
# file of the folder (its subfolders included); headers from elsewhere
# (ipc/, protocol/, vst/, the system) are left out.
#
# Two kinds of cycle are reported:
#   file cycles  a file includes, directly or through others, a file that
#                includes it back;
#   unit cycles  the same over units: a header with its source files (X.h,
#                X.cpp, X_posix.cpp, X_win32.cpp are one unit), so that
#                "A.cpp includes B.h while B.cpp includes A.h" is a cycle too.
# The exit status is 1 when there is a cycle of either kind.
set -euo pipefail
if [ $# -ne 1 ] || [ ! -d "$1" ]; then
  echo "usage: $0 <folder>" >&2
  exit 2
fi
exec python3 - "$1" <<'PY'
import os, re, sys

root = sys.argv[1].rstrip("/")
files = []
for folder, _, names in os.walk(root):
    for name in names:
        if name.endswith((".h", ".cpp")):
            files.append(os.path.relpath(os.path.join(folder, name), root))
files.sort()
by_name = {}
for f in files:
    by_name.setdefault(os.path.basename(f), []).append(f)

include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
edges = {f: [] for f in files}
for f in files:
    with open(os.path.join(root, f), encoding="utf-8", errors="replace") as text:
        for line in text:
            m = include.match(line)
            if not m:
                continue
            target = m.group(1)
            beside = os.path.normpath(os.path.join(os.path.dirname(f), target))
            if beside in edges:
                edges[f].append(beside)
            elif len(by_name.get(os.path.basename(target), [])) == 1:
                edges[f].append(by_name[os.path.basename(target)][0])

def unit(f):
    stem = os.path.splitext(f)[0]
    return re.sub(r"_(posix|win32)$", "", stem)

def cycles(graph):
    # Tarjan's strongly connected components: every component of more than
    # one node, or a node that reaches itself, is a cycle.
    index, low, stack, on, found, counter = {}, {}, [], set(), [], [0]
    def visit(v):
        index[v] = low[v] = counter[0]; counter[0] += 1
        stack.append(v); on.add(v)
        for w in graph[v]:
            if w not in index:
                visit(w); low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop(); on.discard(w); comp.append(w)
                if w == v:
                    break
            if len(comp) > 1 or v in graph[v]:
                found.append(sorted(comp))
    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return sorted(found)

for f in files:
    for t in edges[f]:
        print(f"{f} -> {t}")

units = {}
for f in files:
    units.setdefault(unit(f), set())
for f in files:
    for t in edges[f]:
        if unit(t) != unit(f):
            units[unit(f)].add(unit(t))
units = {u: sorted(ts) for u, ts in units.items()}

file_cycles, unit_cycles = cycles(edges), cycles(units)
print()
print(f"file cycles: {len(file_cycles)}")
for c in file_cycles:
    print("  " + " <-> ".join(c))
print(f"unit cycles: {len(unit_cycles)}")
for c in unit_cycles:
    print("  " + " <-> ".join(c))
sys.exit(1 if file_cycles or unit_cycles else 0)
PY

#!/usr/bin/env python3
"""The call graph of the built program, by object files.

Reads the object files of a build (`nm` on each), links every undefined
symbol to the object that defines it, and reports:
  - the calls between the desktop's folders that go against the layer order
    (app -> gui, mcp, gdb -> debug -> front -> render; each folder may call
    itself and the folders below it, and everything under src/);
  - calls from src/ into platforms/;
  - the largest circle of files (a strongly connected component) and
    whether any circle of files crosses a folder boundary of the desktop.
Exit status 1 when a call goes against the order or a circle crosses folders.

    tools/call_graph.py [build folder]   (default: build)
"""
import os
import subprocess
import sys
from collections import defaultdict

ORDER = {
    "render": {"render"},
    "front": {"front", "render"},
    "debug": {"debug", "front", "render"},
    "mcp": {"mcp", "debug", "front", "render"},
    "gdb": {"gdb", "debug", "front", "render"},
    "gui": {"gui", "debug", "front", "render"},
    "app": {"app", "gui", "mcp", "gdb", "debug", "front", "render"},
}
DESKTOP = "platforms/shared/desktop/"


def folder_of(source):
    if source.startswith(DESKTOP):
        rest = source[len(DESKTOP):]
        return rest.split("/")[0] if "/" in rest else "app"  # main.cpp starts the application
    return "src"


def objects(build):
    found = []
    for library in sorted(os.listdir(os.path.join(build, "CMakeFiles"))):
        if not library.startswith("korvane_") or not library.endswith(".dir") or library == "korvane_test_common.dir":
            continue
        top = os.path.join(build, "CMakeFiles", library)
        for root, _, files in os.walk(top):
            for name in files:
                if name.endswith(".o"):
                    path = os.path.join(root, name)
                    found.append((os.path.relpath(path, top)[:-2], path))
    return found


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    objs = objects(build)
    if not objs:
        print(f"no object files under {build}/CMakeFiles: build the program first", file=sys.stderr)
        return 2
    defined = {}
    uses = defaultdict(set)
    source_of = {path: source for source, path in objs}
    # One nm per batch of objects: with -A each line starts with its object.
    paths = [path for _, path in objs]
    for start in range(0, len(paths), 200):
        batch = paths[start:start + 200]
        for flags, record in ((["--defined-only", "-g"], True), (["-u"], False)):
            out = subprocess.run(["nm", "-A", *flags, *batch], capture_output=True, text=True).stdout
            for line in out.splitlines():
                path, sep, rest = line.partition(".o:")
                source = source_of.get(path + sep[:2])
                if source is None:
                    continue
                parts = rest.split()
                if record:
                    if len(parts) == 3 and parts[1] in "TDBR":
                        defined.setdefault(parts[2], source)
                elif len(parts) == 2 and parts[0] == "U":
                    uses[source].add(parts[1])
    edges = defaultdict(set)  # file -> files it calls
    symbols = defaultdict(list)
    for source, names in uses.items():
        for name in names:
            target = defined.get(name)
            if target and target != source:
                edges[source].add(target)
                symbols[(source, target)].append(name)

    bad = []
    for source, targets in edges.items():
        a = folder_of(source)
        for target in targets:
            b = folder_of(target)
            if a == "src" and b != "src":
                bad.append((source, target))
            elif a != "src" and b != "src" and b not in ORDER[a]:
                bad.append((source, target))
    demangle = lambda names: subprocess.run(["c++filt"], input="\n".join(names), capture_output=True,
                                            text=True).stdout.split("\n")[:len(names)]
    for source, target in sorted(bad):
        print(f"against the order: {source} -> {target}: {', '.join(demangle(sorted(symbols[(source, target)]))[:3])}")

    # Tarjan's strongly connected components, iteratively.
    index, low, on_stack, stack, components = {}, {}, set(), [], []
    counter = [0]
    nodes = sorted(set(edges) | {t for ts in edges.values() for t in ts})
    for root in nodes:
        if root in index:
            continue
        work = [(root, iter(sorted(edges.get(root, ()))))]
        index[root] = low[root] = counter[0]
        counter[0] += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, it = work[-1]
            advanced = False
            for nxt in it:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter[0]
                    counter[0] += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(edges.get(nxt, ())))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                components.append(component)
    circles = [c for c in components if len(c) > 1]
    crossing = [c for c in circles if len({folder_of(f) for f in c if f.startswith(DESKTOP)}) > 1]
    largest = max((len(c) for c in circles), default=0)
    desktop_largest = max((len([f for f in c if f.startswith(DESKTOP)]) for c in circles), default=0)
    print(f"files: {len(nodes)}, circles of files: {len(circles)}, largest: {largest} files "
          f"({desktop_largest} of them in the desktop)")
    for c in crossing:
        folders = sorted({folder_of(f) for f in c})
        print(f"circle across the desktop's folders {', '.join(folders)}: {len(c)} files")
    print(f"calls against the order: {len(bad)}; circles across the desktop's folders: {len(crossing)}")
    return 1 if bad or crossing else 0


if __name__ == "__main__":
    sys.exit(main())

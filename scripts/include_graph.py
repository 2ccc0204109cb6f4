#!/usr/bin/env python3
"""Prints the folder include graph of src/ and any cycle in it.

A folder is src/<name> (src/platform/<name> counts as "platform"). An edge
A -> B means a file under A includes "B/...". Exits 1 when a cycle is found.
"""
import pathlib
import re
import sys

SRC = pathlib.Path(__file__).resolve().parent.parent / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/', re.M)


def folder_of(path: pathlib.Path) -> str:
    return path.relative_to(SRC).parts[0]


def graph() -> dict[str, set[str]]:
    edges: dict[str, set[str]] = {}
    for f in SRC.rglob("*"):
        if f.suffix not in (".cpp", ".hpp", ".h") or len(f.relative_to(SRC).parts) < 2:
            continue
        a = folder_of(f)
        for b in INCLUDE.findall(f.read_text(errors="replace")):
            if b != a and (SRC / b).is_dir():
                edges.setdefault(a, set()).add(b)
        edges.setdefault(a, set())
    return edges


def cycles(edges: dict[str, set[str]]) -> list[list[str]]:
    found, state, stack = [], {}, []

    def visit(n: str) -> None:
        state[n] = 1
        stack.append(n)
        for m in sorted(edges.get(n, ())):
            if state.get(m) == 1:
                found.append(stack[stack.index(m):] + [m])
            elif m not in state:
                visit(m)
        stack.pop()
        state[n] = 2

    for n in sorted(edges):
        if n not in state:
            visit(n)
    return found


def main() -> int:
    edges = graph()
    for a in sorted(edges):
        print(f"{a} -> {', '.join(sorted(edges[a])) or '(nothing)'}")
    found = cycles(edges)
    for c in found:
        print("cycle: " + " -> ".join(c))
    print("no cycle" if not found else f"{len(found)} cycle(s)")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())

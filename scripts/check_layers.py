#!/usr/bin/env python3
"""Checks what linking the layer libraries cannot see.

Each layer is a library that links only the layers below it, so a call into a higher layer
already fails to link (the vx_<layer>_links programs). What no link shows is checked here: an
include of a higher layer's header that only uses its types, constants or inline code, and the
sub-folders of formats/ and codecs/ (one library each) reaching each other both ways. Layers,
lowest first; folders of one layer never include each other. Test support (tests/) may be
included from anywhere; bench/ and fuzz/ sit on top.
"""
import pathlib
import re
import sys

LAYERS = [
    {"platform"},
    {"image"},
    {"io"},
    {"codecs"},
    {"formats", "pdf", "ps"},
    {"acquire"},
    {"frontend"},
    {"app"},
    {"bench", "fuzz"},
]
LAYER_OF = {folder: n for n, group in enumerate(LAYERS) for folder in group}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main() -> int:
    root = pathlib.Path(__file__).resolve().parent.parent
    problems = []
    edges = {}
    for path in sorted(root.glob("*/**/*")):
        if path.suffix not in (".h", ".cpp") or "build" in path.relative_to(root).parts[0]:
            continue
        rel = path.relative_to(root)
        top = rel.parts[0]
        if top not in LAYER_OF:
            continue
        for target in INCLUDE.findall(path.read_text(errors="replace")):
            parts = pathlib.PurePosixPath(target).parts
            if len(parts) < 2 or parts[0] == "tests":
                continue
            other = parts[0]
            if other not in LAYER_OF:
                continue
            if other == top:
                if top in ("formats", "codecs") and len(rel.parts) > 2 and len(parts) > 2:
                    if rel.parts[1] != parts[1]:
                        edges.setdefault(f"{top}/{rel.parts[1]}", set()).add(f"{top}/{parts[1]}")
                continue
            if LAYER_OF[other] >= LAYER_OF[top]:
                problems.append(f"{rel}: includes {target} ({other}/ is not below {top}/)")

    # Sub-folders of one folder may use each other one way only.
    def reaches(start, goal, seen):
        for nxt in edges.get(start, ()):
            if nxt == goal or (nxt not in seen and (seen.add(nxt) or reaches(nxt, goal, seen))):
                return True
        return False

    for source, targets in sorted(edges.items()):
        for target in sorted(targets):
            if reaches(target, source, set()):
                problems.append(f"{source} and {target} include each other")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Lists the include arrows between the code folders and fails on one that
points up.

The folders are floors, each reading only its own and those below it:
support <- interface <- intrinsics <- passes <- target. Headers are included
by bare file name (every folder is on the include path), so a name is looked
up in the folders; a quoted path with a slash is taken relative to the
including file, then to the root. Includes that name no file of a floor
(LLVM's, the public zelto.h) are no arrow.

Usage: check-include-floors.py [ROOT]   (the repository by default)
"""

import collections
import os
import re
import sys

FLOORS = ["support", "interface", "intrinsics", "passes", "target"]
SOURCE_SUFFIXES = (".c", ".cpp", ".def", ".h", ".inc")
INCLUDE = re.compile(r'\s*#\s*include\s+"([^"]+)"')


def included_headers(path):
    with open(path, errors="replace") as source:
        for line in source:
            match = INCLUDE.match(line)
            if match:
                yield match.group(1)


def floor_of_include(root, path, header, homes):
    if "/" not in header:
        return homes[header][0] if homes[header] else None
    for candidate in (os.path.join(os.path.dirname(path), header),
                      os.path.join(root, header)):
        if os.path.isfile(candidate):
            relative = os.path.relpath(os.path.normpath(candidate), root)
            folder = relative.split(os.sep)[0]
            return folder if folder in FLOORS else None
    return None


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(here, ".."))
    files = {}
    for floor in FLOORS:
        folder = os.path.join(root, floor)
        if os.path.isdir(folder):
            files[floor] = sorted(name for name in os.listdir(folder)
                                  if name.endswith(SOURCE_SUFFIXES))

    # Two files of one name would make a bare include mean whichever folder
    # comes first on the include path.
    homes = collections.defaultdict(list)
    for floor, names in files.items():
        for name in names:
            homes[name].append(floor)
    problems = ["%s is in %s: a bare include of it is ambiguous" %
                (name, " and ".join(floor + "/" for floor in floors))
                for name, floors in sorted(homes.items()) if len(floors) > 1]

    arrows = collections.defaultdict(set)
    for floor, names in files.items():
        for name in names:
            path = os.path.join(root, floor, name)
            for header in included_headers(path):
                target = floor_of_include(root, path, header, homes)
                if target is None or target == floor:
                    continue
                arrows[(floor, target)].add((name, header))
                if FLOORS.index(target) > FLOORS.index(floor):
                    problems.append(
                        '%s/%s includes "%s" from %s/, a floor above %s/' %
                        (floor, name, header, target, floor))

    for source, target in sorted(arrows, key=lambda arrow: (
            FLOORS.index(arrow[0]), FLOORS.index(arrow[1]))):
        up = FLOORS.index(target) > FLOORS.index(source)
        print("%s -> %s: %d (%s)" % (source, target,
                                     len(arrows[(source, target)]),
                                     "up" if up else "down"))
    for problem in problems:
        print("error: " + problem)
    print("%d problem%s" % (len(problems), "" if len(problems) == 1 else "s"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

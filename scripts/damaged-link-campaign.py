#!/usr/bin/env python3
"""Links damaged objects through zelto_Link, 100 pairs to a process, and counts
the processes that died.

Each pair is a good pair of objects (ELF, COFF, Mach-O or wasm, as a front end
writes them) with one object mutated: bits flipped, bytes overwritten with
boundary values, the object truncated, or a run of bytes repeated. A batch
links its 100 pairs in turn in one host process (link-campaign-host.c, built
here over build/); a process that does not end normally counts as a death,
named with the pair it was linking. A contained crash of the linker refuses
every later link of its process, so after one (or after a death) a new
process goes on with the rest of the batch.

Usage: damaged-link-campaign.py GOOD_DIR [--batches N] [--seed S]
       [--flavours elf,coff,macho,wasm] [--threads N]
GOOD_DIR holds {flavour}-a.o and {flavour}-b.o for each flavour.
"""

import argparse
import os
import random
import subprocess
import sys
import tempfile

import campaign_common


def build_host(work):
    return campaign_common.build_host(work, "link-campaign-host")


mutate = campaign_common.mutate


def run_batch(host, flavour, good, work, rng, index, threads):
    pairs = []
    a, b = good
    contents = {}
    for path in good:
        with open(path, "rb") as src:
            contents[path] = src.read()
    for n in range(100):
        damaged = mutate(contents[b if n % 2 else a], rng)
        path = os.path.join(work, f"{flavour}-{index}-{n}.o")
        with open(path, "wb") as out:
            out.write(damaged)
        pairs.append((path, b) if n % 2 == 0 else (a, path))
    args = [host, flavour, os.path.join(work, f"out-{flavour}")]
    if threads:
        args.append(f"--threads={threads}" if flavour != "coff"
                    else f"/threads:{threads}")
    # A process links what is left of the batch; after a contained crash,
    # which refuses every later link of its process, or a death, the next
    # process goes on after that link.
    deaths, crashes, start = [], [], 0
    while start < len(pairs):
        rest = pairs[start:]
        try:
            done = subprocess.run(args, input="".join(
                f"{x} {y}\n" for x, y in rest), capture_output=True,
                text=True, timeout=300)
            code, out = done.returncode, done.stdout
        except subprocess.TimeoutExpired as stopped:
            code = "timeout"
            out = stopped.stdout.decode() if stopped.stdout else ""
        lines = out.splitlines()
        crashed = next((n for n, line in enumerate(lines)
                        if line.endswith(" crashed")), None)
        if crashed is not None:
            crashes.append(start + crashed)
            start += crashed + 1
        elif code != 0:
            deaths.append((start + len(lines), code))
            start += len(lines) + 1
        else:
            break
    return deaths, crashes, pairs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("good")
    parser.add_argument("--batches", type=int, default=10)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--flavours", default="elf,coff,macho,wasm")
    parser.add_argument("--threads", type=int, default=0)
    parser.add_argument("--keep", help="directory for the pairs of dead batches")
    options = parser.parse_args()
    rng = random.Random(options.seed)
    with tempfile.TemporaryDirectory() as work:
        host = build_host(work)
        for flavour in options.flavours.split(","):
            good = (os.path.join(options.good, f"{flavour}-a.o"),
                    os.path.join(options.good, f"{flavour}-b.o"))
            deaths, crashes = [], 0
            for index in range(options.batches):
                dead, crashed, pairs = run_batch(
                    host, flavour, good, work, rng, index, options.threads)
                crashes += len(crashed)
                for at, code in dead:
                    deaths.append((index, at, code, pairs[at]))
                    if options.keep:
                        os.makedirs(options.keep, exist_ok=True)
                        for path in pairs[at]:
                            with open(path, "rb") as src, open(os.path.join(
                                    options.keep, os.path.basename(path)),
                                    "wb") as dst:
                                dst.write(src.read())
                for pair in pairs:
                    for path in pair:
                        if path.startswith(work) and os.path.exists(path):
                            os.remove(path)
            print(f"{flavour}: {options.batches} batches of 100 links, "
                  f"{len(deaths)} host deaths, {crashes} contained linker "
                  f"crashes")
            for index, at, code, culprit in deaths:
                print(f"  batch {index}: ended with {code} at link {at}: "
                      f"{culprit}")
            sys.stdout.flush()


if __name__ == "__main__":
    main()

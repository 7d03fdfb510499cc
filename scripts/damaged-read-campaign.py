#!/usr/bin/env python3
"""Reads damaged modules through zelto_ReadModule, 100 to a process, and
clusters what crashed by where it crashed.

Each input is a good module (a .bc or .ll file of GOOD_DIR) mutated: bits
flipped, bytes overwritten with boundary values, the input truncated, or a
run of bytes repeated. A batch reads its 100 inputs in turn in one host
process (read-campaign-host.c, built here over build/), each in a fresh
context, and takes what reads through verification, binding, finalisation,
optimisation at level 2 and emission. A process that does not end normally
counts as a death, named with the input it was on; a new process goes on
with the rest of the batch.

Every contained reader crash and every death is run again alone under gdb,
which stops at the first fault, and clustered by the innermost frames of
LLVM's code there.

Usage: damaged-read-campaign.py GOOD_DIR [--batches N] [--seed S]
       [--kind bc|ll] [--jobs N] [--keep DIR]
Prints per 10,000 inputs: the endings of the reads, contained crashes and
deaths by site, and the resident memory each ending cost on average.
"""

import argparse
import collections
import concurrent.futures
import os
import random
import re
import subprocess
import sys
import tempfile

import campaign_common
BATCH = 100


def build_host(work):
    return campaign_common.build_host(work, "read-campaign-host", ("-g",))


mutate = campaign_common.mutate


def run_batch(host, paths):
    """Reads the batch; returns the lines of the reads and the deaths."""
    lines, deaths, start = {}, [], 0
    while start < len(paths):
        rest = paths[start:]
        try:
            done = subprocess.run([host], input="".join(p + "\n" for p in rest),
                                  capture_output=True, text=True,
                                  errors="replace", timeout=600)
            code, out = done.returncode, done.stdout
        except subprocess.TimeoutExpired as stopped:
            code = "timeout"
            out = (stopped.stdout.decode(errors="replace")
                   if stopped.stdout else "")
        read = 0
        for line in out.splitlines():
            # LLVM may print to standard output too, and a death may cut a
            # line short.
            match = re.match(r"(\d+) (\w+ -?\d+.*)$", line)
            if not match:
                continue
            lines[start + int(match.group(1))] = match.group(2)
            read += 1
        if code == 0:
            break
        deaths.append((start + read, code, out.splitlines()[-1:]))
        start += read + 1
    return lines, deaths


# Frames of the fault's own handling, the allocator and the C library, which
# say nothing of the site.
NOT_A_SITE = re.compile(r"^(__|_int_|malloc|free|cfree|operator |std::|raise|"
                        r"abort|memcpy|memmove|memset|strlen|llvm::sys::)")


def crash_site(host, path):
    """The innermost two frames of LLVM's code at the input's first fault."""
    try:
        done = subprocess.run(
            ["gdb", "-batch", "-nx", "-ex", "set pagination off",
             "-ex", "run < " + path + ".list", "-ex", "bt 40", host],
            capture_output=True, text=True, errors="replace", timeout=300,
            input="", cwd=os.path.dirname(path))
    except subprocess.TimeoutExpired:
        return "gdb timed out"
    out = done.stdout
    signal = re.search(r"received signal (\w+)", out)
    if not signal:
        return "no fault when read alone"
    names = []
    for line in out.splitlines():
        frame = re.match(r"#\d+\s+(?:0x[0-9a-f]+ in )?([^(]+?)\s*\(", line)
        if not frame:
            continue
        name = frame.group(1).strip()
        if NOT_A_SITE.match(name) or name.startswith("??"):
            continue
        names.append(re.sub(r"<.*>", "<>", name))
        if len(names) == 2:
            break
    return signal.group(1) + " in " + " < ".join(names or ["??"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("good")
    parser.add_argument("--batches", type=int, default=10)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--kind", default="bc", choices=["bc", "ll"])
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--keep", help="directory for the crashing inputs")
    options = parser.parse_args()
    goods = sorted(os.path.join(options.good, name)
                   for name in os.listdir(options.good)
                   if name.endswith("." + options.kind))
    contents = []
    for path in goods:
        with open(path, "rb") as src:
            contents.append(src.read())
    rng = random.Random(options.seed)
    endings = collections.Counter()
    growth = collections.defaultdict(list)
    sites = collections.Counter()
    examples = {}
    deaths = 0
    with tempfile.TemporaryDirectory() as work:
        host = build_host(work)
        batches = []
        for index in range(options.batches):
            paths = []
            for n in range(BATCH):
                path = os.path.join(work, f"{index}-{n}.{options.kind}")
                with open(path, "wb") as out:
                    out.write(mutate(rng.choice(contents), rng))
                paths.append(path)
            batches.append(paths)
        with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
            results = list(pool.map(lambda p: run_batch(host, p), batches))
        suspects = []
        for paths, (lines, dead) in zip(batches, results):
            previous = None
            for n in range(len(paths)):
                if n not in lines:
                    previous = None
                    continue
                ending, kib = lines[n].split(" ")[:2]
                endings[ending] += 1
                if previous is not None:
                    growth[ending].append(int(kib) - previous)
                previous = int(kib)
                if ending == "crashed":
                    suspects.append(("crash", paths[n]))
            for at, code, last in dead:
                deaths += 1
                # The fatal path names its own reason: no fault to look for.
                if last and last[0].startswith("fatal "):
                    reason = re.sub(r"'[^']*'", "'...'", last[0][6:])
                    sites[("death by the fatal path", reason)] += 1
                    examples.setdefault(("death by the fatal path", reason),
                                        paths[at])
                    continue
                suspects.append((f"death ({code})", paths[at]))
        for what, path in suspects:
            with open(path + ".list", "w") as listing:
                listing.write(path + "\n")
        with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
            found = list(pool.map(lambda s: crash_site(host, s[1]), suspects))
        for (what, path), site in zip(suspects, found):
            sites[(what, site)] += 1
            examples.setdefault((what, site), path)
            if options.keep:
                os.makedirs(options.keep, exist_ok=True)
                with open(path, "rb") as src, open(os.path.join(
                        options.keep, f"s{options.seed}-" +
                        os.path.basename(path)), "wb") as dst:
                    dst.write(src.read())
    total = options.batches * BATCH
    per = 10000 / total
    print(f"{total} damaged {options.kind} inputs from {len(goods)} good "
          f"modules, seed {options.seed}; per 10,000:")
    for ending, count in endings.most_common():
        kib = growth[ending]
        mean = sum(kib) / len(kib) if kib else 0
        print(f"  {ending:11} {count * per:8.1f}   resident {mean:+.1f} KiB "
              f"per read")
    print(f"  deaths      {deaths * per:8.1f}")
    for (what, site), count in sites.most_common():
        print(f"  {what}: {count * per:.1f}  {site}  "
              f"(e.g. {os.path.basename(examples[(what, site)])})")
    sys.stdout.flush()


if __name__ == "__main__":
    main()

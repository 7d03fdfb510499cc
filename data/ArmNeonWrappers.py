#!/usr/bin/env python3
"""Generator of the Arm Neon bitcode images' sources.

  ArmNeonWrappers.py wrappers INVENTORY HEADER_DIR OUT_DIR
      Expands the inventory and writes, into OUT_DIR, one thin C wrapper per
      name over clang's ACLE headers (arm_neon.h, arm_fp16.h, arm_acle.h in
      HEADER_DIR) and the plain list of each image's names:
        ArmNeonCommon.c      the type 0 names, built for both 32-bit Arm and AArch64
        ArmNeonAArch64.c     the names that only type 1 adds
        ArmNeonExtensions.c  the type 2 names
        ArmNeon0.names, ArmNeon1.names, ArmNeon2.names

  ArmNeonWrappers.py strip INPUT.ll OUTPUT.ll
      Copies textual IR without the "target-cpu", "target-features" and
      "tune-cpu" attributes, so that a wrapper cloned into a module takes that
      module's CPU instead of the one the image was compiled for.
"""

import re
import sys
from collections import Counter
from pathlib import Path

# Wrappers that have no ACLE intrinsic to call.
HAND_WRITTEN = {
    # Not volatile: reading the register has no effect of its own.
    "get_fpcr": "uint64_t {name}(void) {{\n"
    "  uint64_t value;\n"
    '  __asm__("mrs %0, fpcr" : "=r"(value));\n'
    "  return value;\n"
    "}}\n",
    "set_fpcr": "void {name}(uint64_t value) {{\n"
    '  __asm__ volatile("msr fpcr, %0" : : "r"(value));\n'
    "}}\n",
}


def expandInventory(path):
    """Returns {type: (prefix, [names in inventory order])}."""
    types = {}
    current = None
    for number, line in enumerate(Path(path).read_text().splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        section = re.fullmatch(r"\[type (\d)\]\s+(\w+)", line)
        if section:
            current = int(section.group(1))
            types[current] = (section.group(2), [])
            continue
        suffixes, colon, stems = line.partition(":")
        if not colon or current is None:
            sys.exit(f"{path}:{number}: expected 'suffixes: stems'")
        suffixes = [s.strip() for s in suffixes.split(",")]
        prefix, names = types[current]
        for stem in (s.strip() for s in stems.split(",")):
            forms = [stem[:-3], stem[:-3] + "q"] if stem.endswith("[q]") else [stem]
            for form in forms:
                if suffixes == ["-"]:
                    names.append(form)
                else:
                    names.extend(f"{form}_{suffix}" for suffix in suffixes)
    return types


ATTRIBUTE = re.compile(r"__attribute__\(\((?:[^()]|\([^()]*\))*\)\)")


def elementType(vectorType):
    """int8x8_t -> int8_t, float16x4_t -> float16_t."""
    return re.sub(r"x\d+_t$", "_t", vectorType)


def functionPrototypes(text):
    """Yields (name, result, [parameter types]) of the inline functions."""
    definition = re.compile(r"^(?:__ai|static __inline__)\s([^{;]*?)\{", re.M)
    for match in definition.finditer(text):
        declaration = ATTRIBUTE.sub(" ", match.group(1))
        parts = re.fullmatch(r"\s*(.*?)\s*\b(\w+)\s*\(([^)]*)\)\s*", declaration, re.S)
        if not parts:
            continue
        result, name, parameters = parts.groups()
        types = []
        if parameters.strip() not in ("", "void"):
            for parameter in parameters.split(","):
                types.append(re.sub(r"\b\w+\s*$", "", parameter.strip()).strip())
        yield name, " ".join(result.split()), types


def macroPrototypes(text):
    """Yields (name, result, [parameter types]) of the statement-expression
    macros, reading the types from the locals that hold the result and each
    argument; the one pointer argument of vld1 and vst1 is used untyped."""
    macro = re.compile(
        r"^#define (\w+)\(([^)]*)\) __extension__ \(\{ \\\n((?:.*\\\n)*?)\}\)", re.M)
    for match in macro.finditer(text):
        name, arguments, body = match.groups()
        arguments = [a.strip() for a in arguments.split(",") if a.strip()]
        resultMatch = re.search(r"^\s*(\w+) __ret;", body, re.M)
        result = resultMatch.group(1) if resultMatch else "void"
        types = []
        for argument in arguments:
            local = re.search(rf"^\s*(\w+) __\w+ = {re.escape(argument)};", body, re.M)
            if local:
                types.append(local.group(1))
            elif name.startswith("vld1"):
                types.append(f"const {elementType(result)} *")
            elif name.startswith("vst1"):
                types.append(None)  # The stored vector's element, filled in below.
            else:
                types = None
                break
        if types is None:
            continue
        if None in types:
            stored = [t for t in types if t]
            types = [f"{elementType(stored[0])} *" if t is None else t for t in types]
        yield name, result, types


def readPrototypes(headerDir):
    prototypes = {}
    for header in ("arm_neon.h", "arm_fp16.h", "arm_acle.h"):
        text = (Path(headerDir) / header).read_text()
        found = list(functionPrototypes(text)) + list(macroPrototypes(text))
        for name, result, types in found:
            # Big-endian and per-architecture copies repeat a name; they must agree.
            known = prototypes.setdefault(name, (result, types))
            if known != (result, types):
                sys.exit(f"{header}: {name} declared as {known} and {(result, types)}")
    return prototypes


def wrapper(prefix, name, prototypes):
    if name in HAND_WRITTEN:
        return HAND_WRITTEN[name].format(name=prefix + name)
    if name not in prototypes:
        sys.exit(f"{name}: not an intrinsic of the ACLE headers")
    result, types = prototypes[name]
    parameters = ", ".join(
        f"{t}{'' if t.endswith('*') else ' '}p{i}" for i, t in enumerate(types))
    call = f"{name}({', '.join(f'p{i}' for i in range(len(types)))})"
    body = f"{call};" if result == "void" else f"return {call};"
    return f"{result} {prefix}{name}({parameters or 'void'}) {{ {body} }}\n"


def writeWrappers(inventory, headerDir, outDir):
    types = expandInventory(inventory)
    prototypes = readPrototypes(headerDir)
    outDir = Path(outDir)
    outDir.mkdir(parents=True, exist_ok=True)
    sources = {
        "ArmNeonCommon.c": (types[0], "<arm_neon.h>"),
        "ArmNeonAArch64.c": (types[1], "<arm_neon.h>"),
        "ArmNeonExtensions.c": (
            types[2], "<arm_acle.h>\n#include <arm_fp16.h>\n#include <arm_neon.h>"),
    }
    for fileName, ((prefix, names), headers) in sources.items():
        text = "// Generated by ArmNeonWrappers.py from ArmNeonInventory.txt.\n"
        text += f"#include {headers}\n\n"
        text += "".join(wrapper(prefix, name, prototypes) for name in names)
        (outDir / fileName).write_text(text)
    images = [types[0], (types[1][0], types[0][1] + types[1][1]), types[2]]
    for number, (prefix, names) in enumerate(images):
        duplicates = sorted(n for n, count in Counter(names).items() if count > 1)
        if duplicates:
            sys.exit(f"{inventory}: listed twice in type {number}: {duplicates}")
        text = "".join(prefix + n + "\n" for n in names)
        (outDir / f"ArmNeon{number}.names").write_text(text)


def stripTargetAttributes(inputPath, outputPath):
    text = Path(inputPath).read_text()
    text = re.sub(r' "(?:target-cpu|target-features|tune-cpu)"="[^"]*"', "", text)
    Path(outputPath).write_text(text)


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "wrappers":
        writeWrappers(*sys.argv[2:])
    elif len(sys.argv) == 4 and sys.argv[1] == "strip":
        stripTargetAttributes(*sys.argv[2:])
    else:
        sys.exit(__doc__)

#!/usr/bin/env python3
"""Counts the translation units that reach each given header.

Usage: header-reach.py <build dir with compile_commands.json> <header suffix>...
The build tree should be a non-unity one configured with CMAKE_EXPORT_COMPILE_COMMANDS=ON; nothing
needs to be built: each unit's dependencies come from the preprocessor (-M -MG).
"""
import json
import os
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor


def deps_of(entry):
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    out = []
    skip = False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD"):
            continue
        out.append(a)
    out += ["-M", "-MG"]
    run = subprocess.run(out, cwd=entry["directory"], capture_output=True, text=True)
    if run.returncode != 0:
        return entry["file"], None
    return entry["file"], set(run.stdout.replace("\\\n", " ").split()[1:])


def main():
    build, headers = sys.argv[1], sys.argv[2:]
    entries = json.load(open(os.path.join(build, "compile_commands.json")))
    # Generated units (moc batches, resources, the headers compiled alone) are not the project's own.
    entries = [e for e in entries
               if not any(part in e["file"] for part in ("_autogen", "/.rcc/", "/headers_alone/"))]
    with ThreadPoolExecutor(max_workers=int(os.environ.get("JOBS", "4"))) as pool:
        results = list(pool.map(deps_of, entries))
    failed = [f for f, d in results if d is None]
    print(f"units: {len(results)} (failed: {len(failed)})")
    for f in failed:
        print(f"  failed: {f}")
    for h in headers:
        n = sum(1 for _, d in results if d and any(p.endswith(h) for p in d))
        print(f"{h}: {n}")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Runs clang-tidy's naming check over the translation units of a compile-commands tree, skipping each one
whose key was found clean before on this machine.

A translation unit's key is a hash of everything that can change what clang-tidy says about it: the
clang-tidy version, the .clang-tidy file, the unit's compile command (with the checkout's path taken out),
its own text and the text of every header it includes from the checkout, followed transitively (every
#include line counts, whatever #if surrounds it). The keys of units found clean are kept as empty files in
CACHE_DIR; a unit whose key is not there is checked. Entries unused for 30 days are removed.

usage: check_naming.py BUILD_DIR CACHE_DIR FILE_REGEX
Prints the diagnostics of the units that fail; exits 1 when any unit fails.
"""

import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import time

TIDY = "clang-tidy-16"
INCLUDE = re.compile(rb'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"]+)[>"]', re.M)
KEEP_DAYS = 30


def arguments_of(entry):
    if "arguments" in entry:
        return entry["arguments"]
    return shlex.split(entry["command"])


def include_dirs(args, root):
    dirs = []
    for i, arg in enumerate(args):
        path = None
        for flag in ("-I", "-isystem", "-iquote"):
            if arg == flag and i + 1 < len(args):
                path = args[i + 1]
            elif arg.startswith(flag) and len(arg) > len(flag):
                path = arg[len(flag):]
        if path and os.path.realpath(path).startswith(root + os.sep):
            dirs.append(os.path.realpath(path))
    return dirs


class Hasher:
    """Hashes files and follows their includes into the checkout; both are remembered per path."""

    def __init__(self, root):
        self.root = root
        self.digests = {}
        self.includes = {}

    def digest(self, path):
        if path not in self.digests:
            with open(path, "rb") as f:
                text = f.read()
            self.digests[path] = hashlib.sha256(text).hexdigest()
            self.includes[path] = INCLUDE.findall(text)
        return self.digests[path]

    def closure(self, source, dirs):
        """The checkout's headers that SOURCE includes, directly or not, as sorted real paths."""
        seen = set()
        pending = [source]
        while pending:
            path = pending.pop()
            self.digest(path)
            for kind, name in self.includes[path]:
                name = name.decode("utf-8", "replace")
                candidates = ([os.path.dirname(path)] if kind == b'"' else []) + dirs
                for d in candidates:
                    found = os.path.realpath(os.path.join(d, name))
                    if os.path.isfile(found):
                        if found.startswith(self.root + os.sep) and found not in seen:
                            seen.add(found)
                            pending.append(found)
                        break
        return sorted(seen)

    def key(self, common, source, args):
        h = hashlib.sha256(common)
        h.update(" ".join(args).replace(self.root, "<root>").encode())
        for path in [source] + self.closure(source, include_dirs(args, self.root)):
            h.update(os.path.relpath(path, self.root).encode() + b"\0" + self.digest(path).encode() + b"\n")
        return h.hexdigest()


def check(build_dir, source):
    result = subprocess.run([TIDY, "-p", build_dir, "--quiet", source], capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def prune(cache_dir):
    limit = time.time() - KEEP_DAYS * 86400
    for name in os.listdir(cache_dir):
        path = os.path.join(cache_dir, name)
        if os.path.getmtime(path) < limit:
            os.remove(path)


def main():
    build_dir, cache_dir, file_regex = sys.argv[1:4]
    root = os.path.realpath(os.getcwd())
    os.makedirs(cache_dir, exist_ok=True)
    prune(cache_dir)

    version = subprocess.run([TIDY, "--version"], capture_output=True, check=True).stdout
    with open(os.path.join(root, ".clang-tidy"), "rb") as f:
        common = version + b"\0" + f.read() + b"\0"
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = json.load(f)

    pattern = re.compile(file_regex)
    hasher = Hasher(root)
    pending = {}
    seen = set()
    for entry in entries:
        source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        # clang-tidy reads the first command of a file that several targets compile.
        if not pattern.search(source) or source in seen:
            continue
        seen.add(source)
        key = hasher.key(common, source, arguments_of(entry))
        marker = os.path.join(cache_dir, key)
        if os.path.exists(marker):
            os.utime(marker)
        else:
            pending[source] = marker

    print(f"check-naming: {len(seen)} translation units, {len(pending)} to check, {len(seen) - len(pending)} unchanged")
    failures = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        futures = {pool.submit(check, build_dir, source): source for source in pending}
        for future in concurrent.futures.as_completed(futures):
            source = futures[future]
            status, output = future.result()
            if status == 0:
                open(pending[source], "wb").close()
            else:
                failures += 1
                print(f"== {os.path.relpath(source, root)}\n{output}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Fails when a name of the codebase writes an acronym in capitals: acronyms are words (AmqpConnection,
GetUrl, ServeHttp, kUtc), so that every name has one spelling. clang-tidy's CamelCase lets "AMQPClient"
pass; this check reads the sources themselves, outside comments and literals, and reports every mixed-case
name with three capitals in a row. Names that outside libraries give us (CURLcode, libFuzzer's entry
point) are allowed; all-capital names (macros, C constants such as TCP_NODELAY) are not mixed-case.

usage: check_acronyms.py DIR...
"""

import os
import re
import sys

ALLOWED = {"CURLcode", "LLVMFuzzerTestOneInput"}
NAME = re.compile(r"\b[A-Za-z][A-Za-z0-9]*\b")
CAPITALS = re.compile(r"[A-Z]{3,}")
# Comments and literals, removed before names are read (raw strings first: they may hold quotes).
NOISE = re.compile(
    r'R"(?P<delim>[^(\s]*)\(.*?\)(?P=delim)"'
    r"|//[^\n]*|/\*.*?\*/"
    r'|"(?:\\.|[^"\\\n])*"'
    r"|'(?:\\.|[^'\\\n])*'",
    re.S,
)


def main(dirs):
    failures = []
    for top in dirs:
        for folder, subfolders, files in os.walk(top):
            subfolders[:] = [d for d in subfolders if d != "node_modules"]
            for name in sorted(files):
                if not name.endswith((".cpp", ".hpp")):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = NOISE.sub(" ", f.read())
                for word in sorted(set(NAME.findall(text))):
                    if word not in ALLOWED and re.search("[a-z]", word) and CAPITALS.search(word):
                        failures.append(f"{path}: {word}: write the acronym as a word")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
# Lists the longest C++ functions under the folders given, by lines from a function's first line to its closing brace.
#
#   scripts/function-lengths.py [--most N] [--limit LINES] PATH...
#
# A function is a body opened at namespace or class scope after a head with a
# parameter list; lambdas and blocks inside a body count towards their function.
# With --limit, exits 1 when any function is longer than LINES.
import argparse
import os
import re
import sys

SOURCE_ENDINGS = (".cpp", ".h", ".hpp", ".cc")
NOT_A_FUNCTION = re.compile(r"^\s*(if|for|while|switch|catch|else|do|return)\b")


def code_only(text):
    """The text with comments, strings and characters blanked out, newlines kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("\n" * text.count("\n", i, end))
            i = end
        elif c == 'R' and text.startswith('R"', i):
            delimiter = text[i + 2:text.find("(", i)]
            end = text.find(")" + delimiter + '"', i)
            end = n if end < 0 else end + len(delimiter) + 2
            out.append('""' + "\n" * text.count("\n", i, end))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def functions(path):
    """(first line, last line, head) of each function in the file."""
    with open(path, encoding="utf-8", errors="replace") as f:
        # Preprocessor lines are no part of a head.
        code = re.sub(r"(?m)^[ \t]*#.*$", "", code_only(f.read()))
    found = []
    stack = []  # per open brace: 'scope' (namespace, class), 'function' or 'block'
    head_start = 0
    line = 1
    head_line = None
    for at, c in enumerate(code):
        if c == "\n":
            line += 1
            continue
        if c in ";{}":
            head = code[head_start:at]
            if c == "{":
                in_body = any(kind != "scope" for kind, _, _ in stack)
                squeezed = " ".join(head.split())
                if in_body:
                    kind = "block"
                elif "(" in squeezed and not NOT_A_FUNCTION.match(squeezed) and not re.search(
                        r"\b(namespace|class|struct|enum|union)\b[^(]*$", squeezed):
                    kind = "function"
                else:
                    kind = "scope"
                stack.append((kind, head_line or line, squeezed))
            elif c == "}" and stack:
                kind, first, squeezed = stack.pop()
                if kind == "function":
                    found.append((first, line, squeezed))
            head_start = at + 1
            head_line = None
        elif head_line is None and not c.isspace():
            # A label (public:) or a preprocessor line does not begin a head.
            head_line = line
        if c == ":" and code[head_start:at + 1].strip() in ("public:", "private:", "protected:"):
            head_start = at + 1
            head_line = None
    return found


def main():
    parser = argparse.ArgumentParser(description="Lists the longest C++ functions.")
    parser.add_argument("paths", nargs="+")
    parser.add_argument("--most", type=int, default=10, help="how many to list (default 10)")
    parser.add_argument("--limit", type=int, help="exit 1 when a function is longer than this")
    args = parser.parse_args()
    rows = []
    for root in args.paths:
        names = [root] if os.path.isfile(root) else [
            os.path.join(folder, name) for folder, _, files in os.walk(root) for name in files]
        for name in sorted(names):
            if name.endswith(SOURCE_ENDINGS):
                for first, last, head in functions(name):
                    rows.append((last - first + 1, name, first, head))
    rows.sort(key=lambda row: (-row[0], row[1], row[2]))
    for length, name, first, head in rows[:args.most]:
        signature = head.split("(")[0].split()[-1] if "(" in head else head
        print(f"{length:5d}  {name}:{first}  {signature}")
    if args.limit is not None:
        over = [row for row in rows if row[0] > args.limit]
        if over:
            print(f"{len(over)} function(s) longer than {args.limit} lines", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Checks every catalog of po/LINGUAS against the texts the sources mark today.

A catalog fails when a text of the sources has no translation (or only a
fuzzy one), when msgfmt's checks fail (format directives, line breaks at the
ends, header), or when a translation does not start and end with the same
blanks and line breaks as its English text: the program glues many texts
together ("File " + path + " already exists! Over-write it?").
"""
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EDGE = re.compile(r"^([ \t\n]*).*?([ \t\n]*)$", re.S)


def unquote(text):
    return re.sub(r'\\(.)', lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), text[1:-1])


def messages(path):
    """(msgid, msgstr) of every live entry, read from msgcat's plain form."""
    plain = subprocess.run(["msgcat", "--no-wrap", "--no-location", path],
                           check=True, capture_output=True, text=True).stdout
    pairs, field, current = [], None, {}
    for line in plain.splitlines() + [""]:
        match = re.match(r'^(msgid|msgstr) (".*")$', line)
        if match:
            field = match.group(1)
            current[field] = unquote(match.group(2))
        elif line.startswith('"') and field:
            current[field] += unquote(line)
        elif not line.strip() and "msgstr" in current:
            pairs.append((current["msgid"], current["msgstr"]))
            current, field = {}, None
    return [(i, s) for i, s in pairs if i]


def check(lang, template):
    po = os.path.join(ROOT, "po", lang + ".po")
    problems = []
    for command in (["msgcmp", po, template], ["msgfmt", "--check", "-o", os.devnull, po]):
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode != 0:
            problems.append(result.stderr.strip())
    for msgid, msgstr in messages(po):
        if msgstr and EDGE.match(msgid).groups() != EDGE.match(msgstr).groups():
            problems.append("blanks at the ends differ: %r -> %r" % (msgid, msgstr))
    return problems


def main():
    with open(os.path.join(ROOT, "po", "LINGUAS")) as linguas:
        langs = [line.strip() for line in linguas if line.strip() and not line.startswith("#")]
    failed = 0
    with tempfile.TemporaryDirectory() as scratch:
        template = os.path.join(scratch, "current.pot")
        subprocess.run([os.path.join(ROOT, "scripts", "update-pot.sh"), template], check=True)
        for lang in langs:
            problems = check(lang, template)
            for problem in problems:
                print("po/%s.po: %s" % (lang, problem))
            failed += bool(problems)
    print("check-catalogs: %d catalogs checked, %d with problems" % (len(langs), failed))
    if failed:
        print("Run scripts/update-pot.sh (or the update-pot target) and translate what it reports.")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

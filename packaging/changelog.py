#!/usr/bin/env python3
"""Writes the package's Debian changelog from the releases in the AppStream metadata.

Usage: changelog.py PACKAGE METAINFO MAINTAINER OUTPUT

Each release becomes one entry, newest first as in the metadata, with one item
per paragraph or list item of its description, dated at noon UTC of its day.
The release history is thus written once, in the metadata.
"""
import datetime
import email.utils
import sys
import textwrap
import xml.etree.ElementTree as ET


def items(release):
    description = release.find("description")
    if description is None:
        return ["Release %s." % release.get("version")]
    texts = (" ".join("".join(element.itertext()).split())
             for element in description.iter() if element.tag in ("p", "li"))
    return [text for text in texts if text]


def entry(package, release, maintainer):
    day = datetime.date.fromisoformat(release.get("date"))
    noon = datetime.datetime(day.year, day.month, day.day, 12, tzinfo=datetime.timezone.utc)
    lines = ["%s (%s) unstable; urgency=medium" % (package, release.get("version")), ""]
    for text in items(release):
        lines += textwrap.wrap(text, 78, initial_indent="  * ", subsequent_indent="    ")
    lines += ["", " -- %s  %s" % (maintainer, email.utils.format_datetime(noon)), ""]
    return "\n".join(lines)


def main():
    package, metainfo, maintainer, output = sys.argv[1:5]
    releases = ET.parse(metainfo).getroot().findall("releases/release")
    if not releases:
        sys.exit("changelog: %s lists no release" % metainfo)
    with open(output, "w", encoding="utf-8") as changelog:
        changelog.write("\n".join(entry(package, release, maintainer) for release in releases))


if __name__ == "__main__":
    main()

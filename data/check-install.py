#!/usr/bin/env python3
"""Installs a build into a scratch prefix and checks what a desktop finds there.

Usage: check-install.py CMAKE BUILD_DIR APP_ID
       check-install.py --installed PREFIX BUILD_DIR APP_ID
                        (the same checks of what a package installed in PREFIX)

The launcher must start the installed program by its name with the files it
is given and name an installed icon, the metadata must name the installed
launcher and the current version, every icon size must be drawn at its size, every catalog the build
compiled must be installed where the program and the toolkit look, the manual
pages must be compressed and format without warnings, and the bash completion
must be where bash-completion looks.
"""
import configparser
import filecmp
import glob
import os
import re
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

ICON_SIZES = (16, 32, 48, 64, 128, 256)
# Each manual page and texts its formatted form must hold: what help2man takes
# from --help, the sections written by hand.
MAN_PAGES = {
    "quarvel": ("FILES", "quarvel/languages", "quarvel-unrar"),
    "quarvel-cli": ("--overwrite=ask|always|never", "EXIT STATUS", "FILES", "EXAMPLES"),
}


def project_version(build):
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        source = re.search(r"^Quarvel_SOURCE_DIR:STATIC=(.*)$", cache.read(), re.M).group(1)
    with open(os.path.join(source, "CMakeLists.txt")) as lists:
        return re.search(r"project\(Quarvel VERSION ([0-9.]+)", lists.read()).group(1)


def png_size(path):
    with open(path, "rb") as png:
        header = png.read(24)
    assert header[:8] == b"\x89PNG\r\n\x1a\n", path + " is not a PNG file"
    return struct.unpack(">II", header[16:24])


def check(prefix, build, app_id):
    problems = []

    def expect(condition, message):
        if not condition:
            problems.append(message)

    share = os.path.join(prefix, "share")
    desktop_path = os.path.join(share, "applications", "quarvel.desktop")
    metainfo_path = os.path.join(share, "metainfo", app_id + ".metainfo.xml")
    for path in (desktop_path, metainfo_path):
        if not os.path.isfile(path):
            return problems + ["not installed: " + os.path.relpath(path, prefix)]

    entry = configparser.RawConfigParser(interpolation=None, strict=False)
    entry.optionxform = str
    entry.read(desktop_path, encoding="utf-8")
    launcher = entry["Desktop Entry"]
    expect(launcher.get("Exec") == "quarvel %F",
           "Exec must be the bare program name taking files, got %r" % launcher.get("Exec"))
    expect(os.access(os.path.join(prefix, "bin", "quarvel"), os.X_OK), "bin/quarvel is not installed")
    # The engine runs the RAR library in this helper, found from bin/.
    expect(os.access(os.path.join(prefix, "libexec", "quarvel", "quarvel-unrar"), os.X_OK),
           "libexec/quarvel/quarvel-unrar is not installed")
    expect(launcher.get("Icon") == "quarvel", "Icon must be 'quarvel', got %r" % launcher.get("Icon"))
    expect(os.path.isfile(os.path.join(share, "icons/hicolor/scalable/apps/quarvel.svg")), "scalable icon missing")
    for size in ICON_SIZES:
        png = os.path.join(share, "icons/hicolor/%dx%d/apps/quarvel.png" % (size, size))
        if not os.path.isfile(png):
            problems.append("icon missing: " + os.path.relpath(png, prefix))
        else:
            expect(png_size(png) == (size, size), "%s is %dx%d" % ((os.path.relpath(png, prefix),) + png_size(png)))

    for page, texts in MAN_PAGES.items():
        path = os.path.join(share, "man", "man1", page + ".1.gz")
        if not os.path.isfile(path):
            problems.append("manual page missing: " + os.path.relpath(path, prefix))
            continue
        formatted = subprocess.run(["man", "--warnings", "-l", path], capture_output=True, text=True,
                                   env=dict(os.environ, MANWIDTH="200"))
        expect(formatted.returncode == 0 and not formatted.stderr,
               "man %s: status %d %s" % (page, formatted.returncode, formatted.stderr))
        for text in texts:
            expect(text in formatted.stdout, "the %s manual page does not say %r" % (page, text))
    completion = os.path.join(share, "bash-completion", "completions", "quarvel-cli")
    expect(os.path.isfile(completion), "the bash completion is not installed for quarvel-cli")

    component = ET.parse(metainfo_path).getroot()
    expect(component.findtext("id") == app_id, "metainfo id is %r" % component.findtext("id"))
    launchable = component.findtext("launchable[@type='desktop-id']")
    expect(launchable == os.path.basename(desktop_path), "metainfo launches %r" % launchable)
    release = component.find("releases/release")
    version = project_version(build)
    expect(release is not None and release.get("version") == version,
           "the newest release in the metainfo is not the project's version %s" % version)

    built = sorted(glob.glob(os.path.join(build, "po", "*", "quarvel.mo")))
    expect(len(built) >= 2, "the build compiled %d catalogs" % len(built))
    for mo in built:
        canonical = os.path.basename(os.path.dirname(mo))
        lang = canonical.split("_")[0]
        expect(("Comment[%s]" % lang) in launcher, "the launcher has no %s comment" % lang)
        for installed in ("locale/%s/LC_MESSAGES/quarvel.mo", "quarvel/languages/%s/quarvel.mo"):
            path = os.path.join(share, installed % canonical)
            expect(os.path.isfile(path) and filecmp.cmp(path, mo, shallow=False),
                   "catalog not installed as built: share/" + installed % canonical)
    return problems


def install_and_check(cmake, build, app_id):
    with tempfile.TemporaryDirectory() as prefix:
        subprocess.run([cmake, "--install", build, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
        problems = check(prefix, build, app_id)
        # AppStream's own look at the tree: metadata, launcher and icon together.
        tree = subprocess.run(["appstreamcli", "validate-tree", "--no-net", "--strict", prefix],
                              capture_output=True, text=True)
        if tree.returncode != 0:
            problems.append("appstreamcli validate-tree:\n" + tree.stdout + tree.stderr)
    return problems


def main():
    if sys.argv[1] == "--installed":
        problems = check(*sys.argv[2:5])
    else:
        problems = install_and_check(*sys.argv[1:4])
    for problem in problems:
        print("install: " + problem)
    print("install: %s" % ("problems found" if problems else "the installed tree is complete"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Installs an unpacked FOMOD archive into a game's Data folder as Mod Organizer 2 does.

    fomod_install.py <unpacked archive> <game version a.b.c.d> <Data folder> <archive version>

Checks the structure the release promises first (one step, one SelectExactlyOne group of the
two runtime choices, each Recommended by a game dependency and Optional otherwise, never
NotUsable, the 1.6 test first; the INI as a required file; info.xml naming the version). Then
evaluates the choices for the game: a gameDependency holds when the game's file version is at
least the one it names, the first pattern that holds gives the type, else the default type.
The group's preselected choice (the first Required or Recommended one) is taken, and the
required files go in with it. Prints what it chose and installed; exit 1 on any fault.
"""
import shutil
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

CHOICES = ["Game runtime 1.6.629 or later", "Game runtime 1.5.97"]
faults = []


def fault(text):
    faults.append(text)
    print("FAIL: " + text)


def version(text):
    return tuple(int(part) for part in text.split("."))


def holds(dependencies, game):
    """A composite dependency of game dependencies (and nested composites)."""
    results = []
    for dep in dependencies:
        if dep.tag == "gameDependency":
            results.append(game >= version(dep.get("version")))
        elif dep.tag == "dependencies":
            results.append(holds(dep, game))
        else:
            fault("a pattern depends on <%s>, not on the game's version" % dep.tag)
            results.append(False)
    return any(results) if dependencies.get("operator", "And") == "Or" else all(results)


def plugin_type(plugin, game):
    types = plugin.find("typeDescriptor")
    simple = types.find("type")
    if simple is not None:
        return simple.get("name")
    dependency_type = types.find("dependencyType")
    for pattern in dependency_type.find("patterns"):
        if holds(pattern.find("dependencies"), game):
            return pattern.find("type").get("name")
    return dependency_type.find("defaultType").get("name")


def check_structure(config, info, archive_version):
    if info.findtext("Version") != archive_version:
        fault("info.xml names version %r, not %s" % (info.findtext("Version"), archive_version))
    for tag in ("Name", "Author", "Description"):
        if not (info.findtext(tag) or "").strip():
            fault("info.xml has no " + tag)

    required = [(f.get("source"), f.get("destination")) for f in config.iterfind("requiredInstallFiles/file")]
    if ("Common\\SKSE\\Plugins\\Talvane.ini", "SKSE\\Plugins\\Talvane.ini") not in required:
        fault("Talvane.ini is not a required file: %r" % required)
    steps = config.findall("installSteps/installStep")
    groups = config.findall("installSteps/installStep/optionalFileGroups/group")
    if len(steps) != 1 or len(groups) != 1:
        fault("%d steps and %d groups, not one each" % (len(steps), len(groups)))
        return
    if groups[0].get("type") != "SelectExactlyOne":
        fault("the group is %s, not SelectExactlyOne" % groups[0].get("type"))
    plugins = groups[0].findall("plugins/plugin")
    if [p.get("name") for p in plugins] != CHOICES:
        fault("the choices are %r, not %r" % ([p.get("name") for p in plugins], CHOICES))
        return
    if "NotUsable" in ET.tostring(config, encoding="unicode"):
        fault("a choice can be NotUsable")
    for plugin in plugins:
        dependency_type = plugin.find("typeDescriptor/dependencyType")
        if dependency_type is None or dependency_type.find("defaultType").get("name") != "Optional":
            fault("%s is not Optional by default" % plugin.get("name"))
            continue
        patterns = dependency_type.findall("patterns/pattern")
        if "Recommended" not in [p.find("type").get("name") for p in patterns]:
            fault("no pattern makes %s Recommended" % plugin.get("name"))
        first = patterns[0].find("dependencies/gameDependency") if patterns else None
        if first is None or first.get("version") != "1.6.629.0":
            fault("the first pattern of %s does not test for 1.6.629" % plugin.get("name"))


def install(archive, entry, data):
    source = entry.get("source").replace("\\", "/")
    destination = (entry.get("destination") or entry.get("source")).replace("\\", "/")
    src, dst = archive / source, data / destination
    if entry.tag == "folder":
        shutil.copytree(src, dst, dirs_exist_ok=True)
    elif not src.is_file():
        fault("the installer names %s, which the archive lacks" % source)
        return
    else:
        dst.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(src, dst)
    print("installed %s -> Data/%s" % (source, destination))


def main():
    archive, game_text, data, archive_version = Path(sys.argv[1]), sys.argv[2], Path(sys.argv[3]), sys.argv[4]
    game = version(game_text)
    config = ET.parse(archive / "fomod" / "ModuleConfig.xml").getroot()
    info = ET.parse(archive / "fomod" / "info.xml").getroot()
    check_structure(config, info, archive_version)
    if faults:
        return 1

    plugins = config.findall("installSteps/installStep/optionalFileGroups/group/plugins/plugin")
    types = [(p, plugin_type(p, game)) for p in plugins]
    for plugin, kind in types:
        print("game %s: %s is %s" % (game_text, plugin.get("name"), kind))
    recommended = [p for p, kind in types if kind == "Recommended"]
    if len(recommended) != 1:
        fault("%d choices are Recommended for game %s, not one" % (len(recommended), game_text))
        return 1
    chosen = next(p for p, kind in types if kind in ("Required", "Recommended"))
    print("chosen: " + chosen.get("name"))

    for entry in config.find("requiredInstallFiles"):
        install(archive, entry, data)
    for entry in chosen.find("files"):
        install(archive, entry, data)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

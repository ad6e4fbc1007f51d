#!/usr/bin/env python3
"""Installs an unpacked FOMOD archive into a game's Data folder as Mod Organizer 2 does.

    fomod_install.py <unpacked archive> <game version a.b.c.d> <Data folder> <archive version>
                     [--deselect CHOICE]...

Checks the structure the release promises first: one step with two groups, "Game runtime"
(SelectExactlyOne: the two runtime choices, each Optional by default and Recommended by a game
dependency, the 1.6 test first, each description naming the runtimes that no DLL supports) and "Settings checker" (SelectAny: one choice, Recommended);
never NotUsable; the INI as a required file; info.xml (its Version and MachineVersion) and the
module name naming the version.

Then evaluates the choices for the game: a gameDependency holds when the game's file version is
at least the one it names, the first pattern that holds gives the type, else the default type.
The preselection is Mod Organizer 2's: in a SelectExactlyOne group the first Required or
Recommended choice, or the first usable one when there is none (a radio group always has one
set); in a SelectAny group every Required and Recommended choice. --deselect unticks a choice of
a SelectAny group, as a player does (a Required one can't be). The required files go in first,
then those of every selected choice.

Prints one line per choice, "type: <choice> = <type>", then "selected: <choice>" and
"installed: <source> -> Data/<destination>"; exit 1 on any fault.
"""
import argparse
import shutil
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

RUNTIME_CHOICES = ["Game runtime 1.6.629 or later", "Game runtime 1.5.97"]
CHECKER = "Settings checker"
GROUPS = [("Game runtime", "SelectExactlyOne", RUNTIME_CHOICES), (CHECKER, "SelectAny", [CHECKER])]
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


def check_runtime_choice(plugin):
    # Shown for every runtime, so it must also tell a player of 1.6.353 that neither choice works.
    if "No Talvane DLL supports the game runtimes after 1.5.97 and before 1.6.629" not in plugin.findtext("description"):
        fault("the description of %s does not say which runtimes no DLL supports" % plugin.get("name"))
    dependency_type = plugin.find("typeDescriptor/dependencyType")
    if dependency_type is None or dependency_type.find("defaultType").get("name") != "Optional":
        fault("%s is not Optional by default" % plugin.get("name"))
        return
    patterns = dependency_type.findall("patterns/pattern")
    if "Recommended" not in [p.find("type").get("name") for p in patterns]:
        fault("no pattern makes %s Recommended" % plugin.get("name"))
    first = patterns[0].find("dependencies/gameDependency") if patterns else None
    if first is None or first.get("version") != "1.6.629.0":
        fault("the first pattern of %s does not test for 1.6.629" % plugin.get("name"))


def check_structure(config, info, archive_version):
    if info.findtext("Version") != archive_version:
        fault("info.xml names version %r, not %s" % (info.findtext("Version"), archive_version))
    if info.find("Version") is None or info.find("Version").get("MachineVersion") != archive_version:
        fault("info.xml's MachineVersion is not %s" % archive_version)
    for tag in ("Name", "Author", "Description"):
        if not (info.findtext(tag) or "").strip():
            fault("info.xml has no " + tag)
    if archive_version not in (config.findtext("moduleName") or ""):
        fault("the installer's name %r does not name version %s" % (config.findtext("moduleName"), archive_version))

    required = [(f.get("source"), f.get("destination")) for f in config.iterfind("requiredInstallFiles/file")]
    if ("Common\\SKSE\\Plugins\\Talvane.ini", "SKSE\\Plugins\\Talvane.ini") not in required:
        fault("Talvane.ini is not a required file: %r" % required)
    steps = config.findall("installSteps/installStep")
    groups = config.findall("installSteps/installStep/optionalFileGroups/group")
    found = [(g.get("name"), g.get("type"), [p.get("name") for p in g.findall("plugins/plugin")]) for g in groups]
    if len(steps) != 1 or found != GROUPS:
        fault("%d steps with the groups %r, not one step with %r" % (len(steps), found, GROUPS))
        return
    if "NotUsable" in ET.tostring(config, encoding="unicode"):
        fault("a choice can be NotUsable")
    for plugin in groups[0].findall("plugins/plugin"):
        check_runtime_choice(plugin)
    checker_type = groups[1].find("plugins/plugin/typeDescriptor/type")
    if checker_type is None or checker_type.get("name") != "Recommended":
        fault("the settings checker is not simply Recommended")


def preselected(group, types):
    usable = [p for p in group.findall("plugins/plugin") if types[p] != "NotUsable"]
    chosen = [p for p in usable if types[p] in ("Required", "Recommended")]
    if group.get("type") == "SelectExactlyOne":
        return chosen[:1] or usable[:1]
    return chosen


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
    print("installed: %s -> Data/%s" % (source, destination))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("archive", type=Path)
    parser.add_argument("game")
    parser.add_argument("data", type=Path)
    parser.add_argument("archive_version")
    parser.add_argument("--deselect", action="append", default=[])
    args = parser.parse_args()
    game = version(args.game)
    config = ET.parse(args.archive / "fomod" / "ModuleConfig.xml").getroot()
    info = ET.parse(args.archive / "fomod" / "info.xml").getroot()
    check_structure(config, info, args.archive_version)
    if faults:
        return 1

    selected = []
    for group in config.findall("installSteps/installStep/optionalFileGroups/group"):
        types = {p: plugin_type(p, game) for p in group.findall("plugins/plugin")}
        for plugin, kind in types.items():
            print("type: %s = %s" % (plugin.get("name"), kind))
        for plugin in preselected(group, types):
            if plugin.get("name") not in args.deselect:
                selected.append(plugin)
            elif group.get("type") != "SelectAny" or types[plugin] == "Required":
                fault("%s can't be deselected" % plugin.get("name"))
    for name in args.deselect:
        if name not in [p.get("name") for p in config.iter("plugin")]:
            fault("no choice is named %s" % name)
    for plugin in selected:
        print("selected: " + plugin.get("name"))

    for entry in config.find("requiredInstallFiles"):
        install(args.archive, entry, args.data)
    for plugin in selected:
        for entry in plugin.find("files"):
            install(args.archive, entry, args.data)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

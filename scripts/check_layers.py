# SPDX-License-Identifier: GPL-3.0-or-later
"""Fails when an include points up the layers.

app -> quorvan -> platform -> sdk; the service programs (worker, region) -> sdk. The SDK and
the platform modules include no Qt header outside Core, Network and WebSockets (no widget, no GUI).

Inside the system the folders stand on floors, each including only its own floor and below:
foundation < feedback < widgets, outline < tabs < the tab kinds' areas < mainwin (app above).
The kinds' areas stand in their own order: cloud, browser, transfer < settings, scout (the
pickers) < dialogs, models, deploy < worksheet < code, charts.

Inside the SDK the folders stand in one order, each including only its own rank and below:
core < data (frames and steps) < sources < engine < ws (worksheets) < cloud < net.

The build gives each layer, floor and rank an include root of its own (cmake/qvn_libraries.cmake),
so most of this fails to compile too. What the compiler cannot see is checked here, and the
build runs this check before its first compile (qvn_source_checks): an include through ../ or ./
(found beside the including file, whatever the roots), a project header in angle
brackets, a quorvan/ or src/ prefix, a header that no source of its own floor includes, and the
named exceptions, which get a whole upper root on their source but may include only the headers
named below.
"""
import glob
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)

KIND_FLOORS = {"cloud": 0, "browser": 0, "transfer": 0, "settings": 1, "scout": 1, "dialogs": 2,
               "models": 2, "deploy": 2, "worksheet": 3, "code": 4, "charts": 4}
SYSTEM_FLOORS = {"foundation": 0, "feedback": 1, "widgets": 2, "outline": 2, "tabs": 3,
                 **{area: 4 + floor for area, floor in KIND_FLOORS.items()}, "mainwin": 9}
SYSTEM_AREAS = set(SYSTEM_FLOORS)
# The few system sources that must include a floor above theirs, each with its reason; a lower
# floor otherwise reaches an upper one through an interface or a callback it sets.
SYSTEM_UPWARD_INCLUDES = {
    # A worker's log opens in the activity log viewer.
    "src/quorvan/cloud/cloud_fleet_mgr_commands.cpp": {"dialogs/dialogs_log.h"},
    # A region that asks for a login opens the login dialog of the settings.
    "src/quorvan/cloud/cloud_fleet_mgr_regions.cpp": {"settings/preference_widgets.h"},
    # The explorer's Deploy and Upload Model commands start those flows on the picked files.
    "src/quorvan/scout/scout_tab_commands.cpp": {"deploy/deployment.h", "models/model_uploader.h"},
    # The preview shows a frame in the worksheet's own grid model.
    "src/quorvan/scout/scout_preview.cpp": {"worksheet/grid_model.h"},
    # The Snippets command runs the snippet dialog on the page, which the dialog reads.
    "src/quorvan/worksheet/worksheet_page_commands2.cpp": {"code/snippets.h"},
}
# Quoted include roots of the layers above each folder, which it may not reach.
FORBIDDEN_ROOTS = {
    "sdk": {"platform", "app"} | SYSTEM_AREAS,
    "platform": {"app"} | SYSTEM_AREAS,
    "worker": {"platform", "app", "region"} | SYSTEM_AREAS,
    "region": {"platform", "app", "worker"} | SYSTEM_AREAS,
}
# The first folders of a project include; they are spelled from their root, in quotes.
PROJECT_ROOTS = {"sdk", "platform", "app", "worker", "region"} | SYSTEM_AREAS
# Spellings that reach a header past the include roots.
ROOT_PREFIXES = ("quorvan", "src")
WIDGET_FREE_LAYERS = {"sdk", "platform", "worker", "region"}
ALLOWED_QT_MODULES = ("QtCore", "QtNetwork", "QtWebSockets")
# The service programs serve HTTP and keep their records in SQLite.
SERVICE_QT_MODULES = ALLOWED_QT_MODULES + ("QtHttpServer", "QtSql")


SDK_RANKS = {"core": 0, "data": 1, "sources": 2, "engine": 3, "ws": 4, "cloud": 5, "net": 6}
# The few sources that must call up the order (the header they implement stays in its rank).
SDK_UPWARD_CALLS = {
    "src/sdk/data/dataframe_pivot.cpp": {"engine"},   # pivots run in the engine
    "src/sdk/data/steps.cpp": {"sources"},            # step values copy and compare sources
    "src/sdk/sources/local_file.cpp": {"engine", "ws"},  # reading runs in the engine
    "src/sdk/ws/wsm_node.cpp": {"cloud"},             # a worksheet on a worker asks it
    "src/sdk/sources/defined_conn.cpp": {"cloud"},    # worker files ask their worker
}


def sdk_rank_name(path_in_sdk):
    """'ws/wsm.h' -> 'ws'; None for a file outside the ranked folders."""
    parts = path_in_sdk.split("/")
    if len(parts) < 2:
        return None
    return parts[0] if parts[0] in SDK_RANKS else None


def sdk_order_offence(rel, name):
    """An include of `name` from the SDK file `rel` against the order, or None."""
    if not (rel.startswith("src/sdk/") and name.startswith("sdk/")):
        return None
    mine = sdk_rank_name(rel[len("src/sdk/"):])
    theirs = sdk_rank_name(name[len("sdk/"):])
    if mine is None or theirs is None or SDK_RANKS[theirs] <= SDK_RANKS[mine]:
        return None
    if theirs in SDK_UPWARD_CALLS.get(rel, ()):
        return None
    return "sdk/%s may not include %s (%s stands above %s in the SDK's order)" % (
        rel[len("src/sdk/"):], name, theirs, mine)


def system_floor_offence(area, rel, name):
    """An include of `name` from the system file `rel` (in `area`) up the floors, or None."""
    theirs = name.split("/")[0]
    if area not in SYSTEM_FLOORS or theirs not in SYSTEM_FLOORS:
        return None
    if SYSTEM_FLOORS[theirs] <= SYSTEM_FLOORS[area]:
        return None
    if name in SYSTEM_UPWARD_INCLUDES.get(rel, ()):
        return None
    return "%s/ may not include %s (%s/ stands on a floor above %s/)" % (area, name, theirs, area)


def spelling_offence(kind, name):
    """An include spelled past the include roots, which the build would let through, or None."""
    parts = name.split("/")
    if ".." in parts:
        return "%s goes through ../: name the folder from its root" % name
    if "." in parts:
        return "%s goes through ./: name the folder from its root" % name
    if kind == "<" and parts[0] in PROJECT_ROOTS and len(parts) > 1:
        return "<%s> is a project header: include it in quotes" % name
    if kind == '"' and parts[0] in ROOT_PREFIXES and len(parts) > 1:
        return "%s names %s/: name the folder from its root" % (name, parts[0])
    return None


def qt_headers():
    """Header name -> Qt module, from the installed Qt."""
    found = {}
    for base in glob.glob("/usr/include/*/qt6") + glob.glob("/usr/include/qt6"):
        for module in os.listdir(base):
            folder = os.path.join(base, module)
            if module.startswith("Qt") and os.path.isdir(folder):
                for name in os.listdir(folder):
                    found.setdefault(name, module)
    return found


def layer_of(rel):
    parts = rel.split("/")
    if parts[0] != "src" or len(parts) < 3:
        return None, None
    if parts[1] == "quorvan":
        return "quorvan", parts[2] if len(parts) > 3 else None
    return parts[1], None


def offences(rel, text, qt):
    layer, area = layer_of(rel)
    if layer is None:
        return
    for kind, name in INCLUDE.findall(text):
        root = name.split("/")[0]
        spelling = spelling_offence(kind, name)
        if spelling:
            yield spelling
        elif kind == '"':
            if layer in FORBIDDEN_ROOTS and root in FORBIDDEN_ROOTS[layer]:
                yield "%s may not include %s (a layer above)" % (layer, name)
            elif layer == "quorvan" and root == "app":
                yield "the system may not include the launcher's %s" % name
            elif sdk_order_offence(rel, name):
                yield sdk_order_offence(rel, name)
            elif layer == "quorvan" and system_floor_offence(area, rel, name):
                yield system_floor_offence(area, rel, name)
        elif layer in WIDGET_FREE_LAYERS:
            module = root if root.startswith("Qt") and "/" in name else qt.get(name)
            allowed = SERVICE_QT_MODULES if layer in ("worker", "region") else ALLOWED_QT_MODULES
            if module and module not in allowed:
                yield "%s may not include <%s> (%s)" % (layer, name, module)


def sources(endings):
    """(path from the checkout, text) of each source under src/ whose name ends in `endings`."""
    for folder, _, files in os.walk(os.path.join(ROOT, "src")):
        for f in sorted(files):
            if f.endswith(endings):
                path = os.path.join(folder, f)
                with open(path, encoding="utf-8") as handle:
                    yield os.path.relpath(path, ROOT), handle.read()


def report(found, what):
    """Prints each (path, problem) and a count; the exit status."""
    bad = 0
    for rel, problem in found:
        print("%s: %s" % (rel, problem))
        bad += 1
    if bad:
        print("%s: %d" % (what, bad))
    return 1 if bad else 0


def upward_reaches():
    """(source, folder it reaches up to) of each named exception, for the build (qvn_reach_up)."""
    for rel, names in SYSTEM_UPWARD_INCLUDES.items():
        for folder in sorted({name.split("/")[0] for name in names}):
            yield rel, folder
    for rel, ranks in SDK_UPWARD_CALLS.items():
        for rank in sorted(ranks):
            yield rel, "sdk/" + rank


def main():
    if sys.argv[1:] == ["--upward"]:
        for rel, folder in upward_reaches():
            print(rel, folder)
        return 0
    qt = qt_headers()
    if not qt:
        print("check_layers: no Qt headers found under /usr/include")
        return 1
    return report(((rel, problem) for rel, text in sources((".h", ".cpp"))
                   for problem in offences(rel, text, qt)), "Includes against the layers")


if __name__ == "__main__":
    sys.exit(main())

# SPDX-License-Identifier: GPL-3.0-or-later
"""Fails when the engine's Python modules import each other in a circle.

Every `import` and `from ... import` of the package counts, relative or absolute, at module level
or inside a function: an import deferred into a function still makes the two modules depend on
each other, and the first call made while either is half loaded fails. A module's own package
is not counted (Python loads it before the module). Calls to importlib are not followed.
Run with Debian's python3; the package folder may be given, else the engine's own.
"""
import ast
import os
import sys

PACKAGE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "src", "sdk",
                       "python", "quorvancore")


def modules(folder):
    """Dotted name -> (path, is_package) for each module of the package in `folder`."""
    top = os.path.basename(os.path.normpath(folder))
    found = {}
    for here, dirs, files in os.walk(folder):
        dirs[:] = sorted(d for d in dirs if os.path.isfile(os.path.join(here, d, "__init__.py")))
        parts = [top] + os.path.relpath(here, folder).split(os.sep)
        parts = [p for p in parts if p != "."]
        for f in sorted(files):
            if f.endswith(".py"):
                if f == "__init__.py":
                    found[".".join(parts)] = (os.path.join(here, f), True)
                else:
                    found[".".join(parts + [f[:-3]])] = (os.path.join(here, f), False)
    return found


def imports(name, is_package, tree, known):
    """(line, imported module) for each import of a module in `known` made by module `name`."""
    package = name if is_package else name.rpartition(".")[0]
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            targets = [alias.name for alias in node.names]
        elif isinstance(node, ast.ImportFrom):
            if node.level:
                base = package.split(".")
                base = base[:len(base) - (node.level - 1)] if node.level > 1 else base
                base = ".".join(base + ([node.module] if node.module else []))
            else:
                base = node.module or ""
            # "from . import engine" names a module; "from .engine import X" names its contents.
            targets = [base + "." + a.name if base + "." + a.name in known else base
                       for a in node.names]
        else:
            continue
        for target in targets:
            # "import a.b.c" loads the deepest module that exists.
            while target and target not in known:
                target = target.rpartition(".")[0]
            if target and target != name and not name.startswith(target + "."):
                yield node.lineno, target


def graph(folder):
    """Module -> {imported module: first line}; a file that does not parse is an offence."""
    known = modules(folder)
    edges, broken = {}, []
    for name, (path, is_package) in sorted(known.items()):
        with open(path, encoding="utf-8") as handle:
            source = handle.read()
        try:
            tree = ast.parse(source, filename=path)
        except SyntaxError as error:
            broken.append("%s: does not parse: %s" % (path, error))
            tree = ast.Module(body=[], type_ignores=[])
        edges[name] = {}
        for line, target in imports(name, is_package, tree, known):
            edges[name].setdefault(target, line)
    return known, edges, broken


def strongly_connected(edges):
    """The groups of modules that reach each other (Tarjan's, without recursion)."""
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
    for start in sorted(edges):
        if start in index:
            continue
        work = [(start, iter(sorted(edges[start])))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is None:
                work.pop()
                if work:
                    low[work[-1][0]] = min(low[work[-1][0]], low[node])
                if low[node] == index[node]:
                    group = set()
                    while True:
                        top = stack.pop()
                        on_stack.discard(top)
                        group.add(top)
                        if top == node:
                            break
                    groups.append(group)
            elif child not in index:
                index[child] = low[child] = len(index)
                stack.append(child)
                on_stack.add(child)
                work.append((child, iter(sorted(edges[child]))))
            elif child in on_stack:
                low[node] = min(low[node], index[child])
    return [g for g in groups if len(g) > 1]


def shortest_circle(group, edges):
    """The group's shortest circle (of those the same length, the first by name), as a list of
    modules that ends where it starts."""
    best = None
    for start in sorted(group):
        came_from, frontier, found = {start: None}, [start], None
        while frontier and found is None:
            following = []
            for node in frontier:
                for child in sorted(edges[node]):
                    if child == start and found is None:
                        path = [node]
                        while came_from[path[-1]] is not None:
                            path.append(came_from[path[-1]])
                        found = list(reversed(path)) + [start]
                    elif child in group and child not in came_from:
                        came_from[child] = node
                        following.append(child)
            frontier = following
        if found and (best is None or len(found) < len(best)):
            best = found
    return best


def circles(folder):
    """One line per circle: each step with the file and line of its import."""
    known, edges, broken = graph(folder)
    above = os.path.dirname(os.path.abspath(folder))
    found = list(broken)
    for group in sorted(strongly_connected(edges), key=min):
        path = shortest_circle(group, edges)
        steps = ["%s (%s:%d)" % (a, os.path.relpath(known[a][0], above), edges[a][b])
                 for a, b in zip(path, path[1:])]
        line = "circle: %s -> %s" % (" -> ".join(steps), path[-1])
        if len(group) > len(path) - 1:
            line += "; all of %s reach each other" % ", ".join(sorted(group))
        found.append(line)
    return found


def main(argv):
    folder = argv[1] if len(argv) > 1 else PACKAGE
    found = circles(folder)
    for line in found:
        print(line)
    if found:
        print("Python imports in a circle: %d" % len(found))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

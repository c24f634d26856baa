# SPDX-License-Identifier: GPL-3.0-or-later
"""Fails when a class opens more of itself than other folders need.

1. A class or struct in a header under src declares at most 40 public functions and data
   members; constants (constexpr, static const), enums, nested types, `using`, macros, deleted
   functions and signals are not counted. Tests reach the rest through a `*Probe` friend. A class
   that stays wider is named in WIDTHS with the count it may not pass.
2. A form is private to the widget that owns it: its `ui` (a `Ui::` type, an alias of one, or a
   member named `ui`) stands in no public or protected section, no public function returns it,
   and none of its widgets is public: no public function returns `ui->widget` and no public
   member is set to one.
3. A `friend` in src is a test probe (a name ending in Probe) or an operator defined in place.
4. A job (QVNThread and what derives from it, directly or through another job) keeps no public
   data that is not const: its owner reads the outcome through getters once it has finished.
5. No production class is named `*Probe`: that name is for the tests' friends (a fuzz harness
   under a fuzz/ folder is a test).
Rules 2 to 5 hold in headers and sources alike. The few exceptions are named below, each with
its reason.
"""
import os
import re
import sys

# The walk over the sources and the report are check_layers.py's, beside this file.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_layers import report, sources  # noqa: E402

MAX_PUBLIC = 40
# The classes that stay wider, "path: Class" -> (the count they may not pass, the reason).
WIDTHS = {
    "src/sdk/cloud/cloud_def.h: CloudNode": (
        46, "one worker as every folder reads it: the listing's fixed description and the live "
        "figures (memory, disk, processes) are each read by the Workers tab, the outline, the "
        "launch and configuration dialogs or the worker channel; the live state's setters are "
        "the worker manager's (own folder) and the tests', and a friend for them would open "
        "the whole node to the manager"),
    "src/sdk/ws/wsm.h: WorksheetManager": (
        43, "the one door to a worksheet for the page, its jobs and the worker's own process: "
        "load, run, export per format, save, autosave, comments and copies are each called "
        "from the worksheet page or the worker"),
}
# Widgets of a private form that stay public, "path: Class" -> (the members, the reason).
FORM_WIDGETS = {
    "src/quorvan/code/snippets.h: SnippetParamContainer": (
        ("row_widget",), "the snippet dialog lays each parameter's row out; the container "
        "lives as long as that widget"),
    "src/quorvan/scout/scout_panel.h: ScoutPanel": (
        ("conn_pages_parent",), "the panel's manager parents the connection pages to its stack"),
    "src/quorvan/scout/scout_worker_node.h: ScoutWorkerNodeWidget": (
        ("conn_icon_label", "conn_desc_label"), "its manager writes the connection's icon and "
        "description into them"),
    "src/quorvan/worksheet/worksheet_page.h: WorksheetPage": (
        ("table_view",), "the grid, which the page's own files and its tests drive; the page's "
        "tree is WorksheetPageUI, made by hand, not a generated form"),
    "src/quorvan/transfer/file_shuttle_tab.h: FileShuttleTabUI": (
        ("source_label", "target_label", "total_files_label", "total_size_label",
         "start_transfer_button", "cancel_transfer_button", "file_transfer_tree_view"),
        "the widget tree of the transfer tab, which fills and drives them; the tree exists to "
        "hand them to it"),
}
# The other findings that stay, each with its reason: "path: Class: form", ": data",
# ": widget <member>" or ": friend <declaration>".
ALLOWED = {
    "src/quorvan/transfer/file_shuttle_tab.h: FileShuttleTab: form":
        "its widget tree (FileShuttleTabUI, made by hand around the generated form), which its "
        "tests drive",
    "src/sdk/engine/copy_rounds.h: CopyRoundsProbe: probe":
        "a test seam, no friend: the hook a test sets to hold a copying thread between counting "
        "its task and reading on; it reaches nothing private",
    "src/quorvan/tabs/tab.h: Tab: friend class TabKeeper":
        "the keeper drives every tab's life (open, save, focus, close) through the kinds' hooks, "
        "which stay out of the other folders' reach",
    "src/quorvan/foundation/qvn_thread.h: QVNThread: data":
        "every job's bookkeeping, kept by the ThreadCoordinator on the GUI thread only; a friend "
        "would open the whole job to it",
}

# Comments, raw and plain string and character literals, preprocessor lines (with their
# continuations).
NOISE = re.compile(r'//[^\n]*|/\*.*?\*/|R"(\w*)\(.*?\)\1"'
                   r'|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\''
                   r'|^[ \t]*#(?:[^\n]*\\\n)*[^\n]*', re.S | re.M)
# A macro on a line of its own (Q_OBJECT, QVN_EVENTS_MEMBERS(...)), with no semicolon.
MACRO_LINE = re.compile(r'^[ \t]*[A-Z][A-Z0-9_]*(?:\([^;]*?\))?[ \t]*$', re.M)
HEAD = re.compile(r'(?<!enum\s)\b(class|struct)\s+(\w+)(?:\s+final)?\s*(:[^;{}()]*)?\{')
ACCESS = re.compile(r'\s*(public|protected|private|signals|Q_SIGNALS)(?:\s+(?:slots|Q_SLOTS))?\s*')
NOT_MEMBERS = re.compile(r'(using|typedef|enum|class|struct|union|static_assert|Q_[A-Z_]+)\b'
                         r'|.*\bconstexpr\b|.*\bstatic\s+(inline\s+)?const\b|.*=\s*delete$')
# Names that stand for a form type: `using F = Ui::X;`, `typedef Ui::X F;`, `using Ui::X;`.
ALIAS = re.compile(r'\busing\s+(\w+)\s*=\s*([^;]*);|\btypedef\s+([^;]*?)\b(\w+)\s*;'
                   r'|\busing\s+Ui::(\w+)\s*;')
UI_NAMESPACE = re.compile(r'\bnamespace\s+Ui\s*\{([^{}]*)\}')


def strip(text):
    """The code without comments, strings, preprocessor lines and lone macros."""
    text = NOISE.sub(lambda m: '""' if m.group(0)[:1] in "R\"'" else " ", text)
    return MACRO_LINE.sub("", text)


def untemplated(decl):
    """`decl` without template arguments (operators aside)."""
    while True:
        shorter = re.sub(r"<[^<>;]*>", "", decl)
        if shorter == decl:
            return decl
        decl = shorter


def members(body, access):
    """(access, declaration) for each declaration at the class's own depth."""
    depth, start = 0, 0
    for i, c in enumerate(body):
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            # A function body ends its declaration; a braced initialiser does not.
            rest = body[i + 1:].lstrip()
            if c == "}" and depth == 0 and not rest.startswith((";", ",", "{", ")")):
                yield access, " ".join(body[start:i + 1].split())
                start = i + 1
        elif depth == 0 and c == ";":
            yield access, " ".join(body[start:i].split())
            start = i + 1
        elif depth == 0 and c == ":" and "::" not in body[i - 1:i + 2]:
            label = ACCESS.fullmatch(body[start:i])
            if label:
                access, start = label.group(1).replace("Q_SIGNALS", "signals"), i + 1


def classes(text):
    """(name, bases, declarations) for each class or struct defined in `text`."""
    for m in HEAD.finditer(text):
        depth, i = 1, m.end()
        while depth and i < len(text):
            depth += {"{": 1, "}": -1}.get(text[i], 0)
            i += 1
        bases = re.findall(r"(\w+)\s*(?:<[^{]*>)?\s*(?:,|$)", (m.group(3) or ":")[1:].strip())
        access = "private" if m.group(1) == "class" else "public"
        yield m.group(2), bases, list(members(text[m.end():i - 1], access))


def definitions(text, cls):
    """(member, text from its name to its body's end) for each member of `cls` defined outside
    the class in `text`, constructor initialisers included."""
    for m in re.finditer(r"\b%s::(~?\w+)\s*\(" % re.escape(cls), text):
        depth, i = 1, m.end()
        while depth and i < len(text):
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        while i < len(text) and text[i] not in ";{:":
            i += 1
        if i >= len(text) or text[i] == ";":
            continue
        depth = 0
        for j in range(i, len(text)):
            if text[j] in "({[":
                depth += 1
            elif text[j] in ")}]":
                depth -= 1
                if text[j] == "}" and depth == 0 and not text[j + 1:].lstrip().startswith(
                        (",", "{")):
                    yield m.group(1), text[m.start():j + 1]
                    break


def form_names(texts):
    """The names that stand for a form type, across all `texts` (stripped), aliases of aliases
    included; a file with `using namespace Ui;` adds the form classes it declares."""
    names, ui_classes = set(), set()
    for text in texts:
        for block in UI_NAMESPACE.findall(text):
            ui_classes |= set(re.findall(r"\b(?:class|struct)\s+(\w+)", block))
    while True:
        before = len(names)
        for text in texts:
            for m in ALIAS.finditer(text):
                name, of = (m.group(1), m.group(2)) if m.group(1) else (m.group(4), m.group(3))
                if m.group(5):
                    names.add(m.group(5))
                elif name and names_form(of, names):
                    names.add(name)
            if re.search(r"\busing\s+namespace\s+Ui\s*;", text):
                names |= ui_classes
        if len(names) == before:
            return names


def names_form(decl, aliases):
    return "Ui::" in decl or any(re.search(r"\b%s\b" % re.escape(a), decl) for a in aliases)


def is_function(decl):
    if re.search(r"\boperator\b", decl):
        return True
    head = re.split(r"[={]", untemplated(decl), maxsplit=1)[0]
    return "(" in head


def member_name(decl):
    head = re.split(r"[={]", untemplated(decl), maxsplit=1)[0]
    if "(" in head:
        head = head.split("(")[0]
    found = re.findall(r"~?\w+", head)
    return found[-1] if found else ""


def is_const_data(decl):
    head = re.split(r"[={]", untemplated(decl), maxsplit=1)[0]
    return bool(re.search(r"\bconst\b", head.rsplit("*", 1)[-1]))


def allowed_friend(decl):
    name = re.sub(r"\(.*", "", decl).split()[-1]
    inline_operator = re.search(r"\boperator\W", decl) and decl.endswith("}")
    return name.endswith("Probe") or bool(inline_operator)


def jobs_of(parsed):
    """QVNThread and every class derived from it, directly or through another job."""
    bases = {name: b for found in parsed.values() for name, b, _ in found}
    jobs = {"QVNThread"}
    while True:
        more = {name for name, b in bases.items() if jobs & set(b)} - jobs
        if not more:
            return jobs
        jobs |= more


def public_members(decls):
    return [d for a, d in decls if a == "public" and d and not NOT_MEMBERS.match(d)
            and not d.startswith("friend ")]


def forms_of(decls, aliases):
    """The names of the class's form members."""
    return [member_name(d) for _, d in decls
            if d and not is_function(d) and not NOT_MEMBERS.match(d)
            and (names_form(d, aliases) or member_name(d) == "ui")]


def form_findings(name, decls, aliases, outside):
    """(key, what) for a form that other folders can reach, itself or through its widgets;
    `outside` holds (member, text) for the class's members defined outside it."""
    forms = forms_of(decls, aliases)
    if not forms:
        return
    form = r"(?:this->)?(?:%s)" % "|".join(map(re.escape, forms))
    whole = re.compile(r"\breturn\s*[&*]?\s*%s\s*(?:\.\s*get\s*\(\s*\))?\s*;" % form)
    widget = r"%s\s*(?:->|\.)\s*(\w+)" % form
    returned = re.compile(r"\breturn\s*[&*]?\s*%s\s*;" % widget)
    everywhere = " ".join(text for _, text in outside)
    for access, d in decls:
        if access not in ("public", "protected") or not d or NOT_MEMBERS.match(d):
            continue
        member = member_name(d)
        if names_form(d, aliases) or member in forms:
            yield "form", "%s keeps its form %s: %s" % (name, access, d)
        elif access == "protected":
            continue  # a widget the class's own kinds build on
        elif is_function(d):
            body = " ".join([d] + [text for m, text in outside if m == member])
            if whole.search(body):
                yield "form", "%s hands out its form: %s" % (name, d)
            for w in returned.findall(body):
                yield "widget " + member, "%s hands out its form's %s: %s" % (name, w, d)
        else:
            set_to = re.compile(r"(?:\b%s\s*=|\b%s\s*[({])\s*%s\s*[;)}]" % (member, member,
                                                                             widget))
            for w in set_to.findall(d + " " + everywhere):
                yield "widget " + member, "%s keeps its form's %s public: %s" % (name, w, d)


def class_findings(rel, name, decls, is_job, aliases, outside):
    """(key, what) for each offence of one class."""
    public = public_members(decls)
    if rel.endswith(".h") and len(public) > MAX_PUBLIC:
        ceiling = WIDTHS.get("%s: %s" % (rel, name), (MAX_PUBLIC, ""))[0]
        if len(public) > ceiling:
            yield "wide", "%s has %d public members (at most %d)" % (name, len(public), ceiling)
    yield from form_findings(name, decls, aliases, outside)
    for _, d in decls:
        if d.startswith("friend ") and not allowed_friend(d[len("friend "):]):
            yield d, "%s: %s is no test probe" % (name, d)
    for d in public if is_job else ():
        if not is_function(d) and not is_const_data(d):
            yield "data", "job %s keeps public data that is not const: %s" % (name, d)
    if name.endswith("Probe") and "/fuzz/" not in rel:
        yield "probe", "%s is named as a test probe, in the production sources" % name


def widget_allowed(key):
    where, _, member = key.rpartition(": widget ")
    return member in FORM_WIDGETS.get(where, ((), ""))[0]


def findings(files, keys=None):
    """(path, offence) for each offence in `files` (path -> text); `keys` collects each one's
    key, the allowed ones too."""
    stripped = {rel: strip(text) for rel, text in files.items()}
    parsed = {rel: list(classes(text)) for rel, text in stripped.items()}
    jobs = jobs_of(parsed)
    aliases = form_names(list(stripped.values()))
    every = "\n".join(stripped.values())
    for rel, found in sorted(parsed.items()):
        for name, _, decls in found:
            outside = list(definitions(every, name)) if forms_of(decls, aliases) else []
            for key, what in class_findings(rel, name, decls, name in jobs, aliases, outside):
                key = "%s: %s: %s" % (rel, name, key)
                if keys is not None:
                    keys.add(key)
                if key not in ALLOWED and not widget_allowed(key):
                    yield rel, what


def stale(files, keys):
    """An exception that names nothing the sources still hold."""
    for key in sorted(set(ALLOWED) - keys):
        yield key.split(": ")[0], "ALLOWED names what is no longer there: %s" % key
    for where, (names, _) in sorted(FORM_WIDGETS.items()):
        for member in names:
            if "%s: widget %s" % (where, member) not in keys:
                yield where.split(": ")[0], "FORM_WIDGETS names what is no longer there: %s: %s" % (
                    where, member)
    widths = {"%s: %s" % (rel, name): len(public_members(decls))
              for rel, text in files.items() if rel.endswith(".h")
              for name, _, decls in classes(strip(text))}
    for key in sorted(WIDTHS):
        if widths.get(key, 0) <= MAX_PUBLIC:
            yield key.split(": ")[0], "WIDTHS names a class no wider than %d: %s" % (
                MAX_PUBLIC, key)


def main():
    files = dict(sources((".h", ".cpp")))
    keys = set()
    found = list(findings(files, keys))
    return report(found + list(stale(files, keys)), "Classes against the rooms")


if __name__ == "__main__":
    sys.exit(main())

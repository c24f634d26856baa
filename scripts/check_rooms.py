# SPDX-License-Identifier: GPL-3.0-or-later
"""Fails when a class opens more of itself than other folders need.

1. A class or struct in the system's headers (src/quorvan) declares at most 40 public functions
   and data members; constants (constexpr, static const), enums, nested types, `using`, macros,
   deleted functions and signals are not counted. Tests reach the rest through a `*Probe` friend.
2. A form (`Ui::...`) is private to the widget that owns it.
3. A `friend` in src is a test probe (a name ending in Probe) or an operator defined in place.
4. A job (QVNThread and what derives from it, directly or through another job) keeps no public
   data that is not const: its owner reads the outcome through getters once it has finished.
The few exceptions are named below, each with its reason.
"""
import os
import re
import sys

# The walk over the sources and the report are check_layers.py's, beside this file.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_layers import report, sources  # noqa: E402

MAX_PUBLIC = 40
# The findings that stay, each with its reason: "path: Class: wide", ": form", ": data" or
# ": friend <declaration>".
ALLOWED = {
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


def is_function(decl):
    if re.search(r"\boperator\b", decl):
        return True
    head = re.split(r"[={]", untemplated(decl), maxsplit=1)[0]
    return "(" in head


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


def class_findings(rel, name, decls, is_job):
    """(key, what) for each offence of one class."""
    system = rel.startswith("src/quorvan/")
    public = [d for a, d in decls if a == "public" and d and not NOT_MEMBERS.match(d)
              and not d.startswith("friend ")]
    if system and len(public) > MAX_PUBLIC:
        yield "wide", "%s has %d public members (at most %d)" % (name, len(public), MAX_PUBLIC)
    for access, d in decls:
        if access in ("public", "protected") and "Ui::" in d:
            yield "form", "%s keeps its form %s: %s" % (name, access, d)
        if d.startswith("friend ") and not allowed_friend(d[len("friend "):]):
            yield d, "%s: %s is no test probe" % (name, d)
    for d in public if system and is_job else ():
        if not is_function(d) and not is_const_data(d):
            yield "data", "job %s keeps public data that is not const: %s" % (name, d)


def findings(headers):
    parsed = {rel: list(classes(strip(text))) for rel, text in headers.items()}
    jobs = jobs_of(parsed)
    for rel, found in sorted(parsed.items()):
        for name, _, decls in found:
            for key, what in class_findings(rel, name, decls, name in jobs):
                if "%s: %s: %s" % (rel, name, key) not in ALLOWED:
                    yield rel, what


def main():
    return report(findings(dict(sources(".h"))), "Classes against the rooms")


if __name__ == "__main__":
    sys.exit(main())

# SPDX-License-Identifier: GPL-3.0-or-later
"""Filter and formula expressions, compiled into pandas code by a restricted compiler.

The text is tokenised (column references and quoted values become placeholders, so neither
can ever be read as code), parsed with `ast`, and every node is checked against a short list
of allowed forms. Only the code this module writes from the checked tree is ever evaluated.
"""
import ast
import re
import threading
import warnings

import numpy as np
import pandas as pd

from . import formulas, runtime
from .codetext import literal

MISSING_PARAM_PLACEHOLDER = "___MISSING___"
STRING_METHODS = ("startswith", "endswith", "contains")

_REF = "_qvref%d_"
_STR = "_qvstr%d_"
_CMP_OPS = {ast.Eq: "==", ast.NotEq: "!=", ast.Lt: "<", ast.LtE: "<=", ast.Gt: ">", ast.GtE: ">="}
_ARITH = {ast.Sub: "-", ast.Div: "/"}
# Text operands would make these repeat or format text; the helpers read numbers only.
_ARITH_CALLS = {ast.Add: "qv_add", ast.Mult: "qv_mul", ast.Mod: "qv_mod"}

# Bounds checked before anything runs, so a crafted expression is refused with a sentence
# instead of exhausting the parser, the compiler's nesting limit or memory.
MAX_TEXT_LENGTH = 100_000
MAX_OPERATORS = 10_000
MAX_DEPTH = 64
_OPERATOR_RE = re.compile(r"==|!=|<=|>=|[<>+\-*/%,]|\b(?:and|or|not)\b")
_INT64 = 2 ** 63
_WORD_END = re.compile(r"(and|or)\b")
_MISSING_RE = re.compile(re.escape(MISSING_PARAM_PLACEHOLDER) + r"(.*?)" +
                         re.escape(MISSING_PARAM_PLACEHOLDER))


class Compiled:
    """Code text of one expression (reads the frame as `df`) and what it depends on."""

    def __init__(self, code, columns, uses_whole_column):
        self.code = code
        self.columns = columns
        self.uses_whole_column = uses_whole_column

    def evaluate(self, df):
        ns = dict(vars(runtime))
        ns.update(df=df, pd=pd, np=np)
        return eval(compile(self.code, "<expression>", "eval"), ns)


def _quote_ends_at(text, k):
    """An unescaped quote closes a value only where a value can end."""
    n = len(text)
    while k < n and text[k] in " \t":
        k += 1
    if k >= n or text[k] in ")],\n\r+-*/%":
        return True
    if text.startswith(("==", "!=", "<", ">"), k):
        return True
    return bool(_WORD_END.match(text, k))


def tokenise(text, columns=None):
    """Replace column references and quoted values by placeholders.

    Returns (source, refs, strings): refs maps placeholder -> column label, strings maps
    placeholder -> text value.
    """
    labels = {}
    for c in (columns if columns is not None else []):
        labels.setdefault(str(c), c)
    by_length = sorted(labels, key=len, reverse=True)
    out, refs, strings = [], {}, {}
    i, n = 0, len(text)
    while i < n:
        ch = text[i]
        if text.startswith("col[", i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            rest_at = i + 4
            name = next((c for c in by_length if text.startswith(c + "]", rest_at)), None)
            if name is None:
                j = text.find("]", rest_at)
                if j < 0:
                    raise ValueError("Column reference is not closed: " + text[i:i + 40])
                name = text[rest_at:j]
                if columns is not None:
                    raise ValueError("Column not found: %s" % name)
            ph = _REF % len(refs)
            refs[ph] = labels.get(name, name)
            out.append(" %s " % ph)
            i = rest_at + len(name) + 1
            continue
        if ch in "'\"":
            j, buf = i + 1, []
            while True:
                if j >= n:
                    raise ValueError("Text value is not closed: " + text[i:i + 40])
                c = text[j]
                if c == "\\" and j + 1 < n and text[j + 1] in (ch, "\\"):
                    buf.append(text[j + 1])
                    j += 2
                    continue
                if c == ch and _quote_ends_at(text, j + 1):
                    break
                buf.append(c)
                j += 1
            ph = _STR % len(strings)
            strings[ph] = "".join(buf)
            out.append(" %s " % ph)
            i = j + 1
            continue
        out.append(ch)
        i += 1
    return "".join(out), refs, strings


class _Compiler:
    def __init__(self, refs, strings, mode):
        self.refs = refs
        self.strings = strings
        self.mode = mode
        self.uses_whole_column = False

    def fail(self, node):
        raise ValueError("Unsupported expression element: %s" % type(node).__name__)

    def emit(self, node):
        m = getattr(self, "emit_" + type(node).__name__, None)
        if m is None:
            self.fail(node)
        return m(node)

    def emit_Expression(self, node):
        return self.emit(node.body)

    def emit_BoolOp(self, node):
        fn = "qv_and" if isinstance(node.op, ast.And) else "qv_or"
        return "%s(%s)" % (fn, ", ".join(self.emit(v) for v in node.values))

    def emit_UnaryOp(self, node):
        inner = self.emit(node.operand)
        if isinstance(node.op, ast.Not):
            return "qv_not(%s)" % inner
        if isinstance(node.op, ast.USub):
            return "(-%s)" % inner
        if isinstance(node.op, ast.UAdd):
            return "(+%s)" % inner
        self.fail(node.op)

    def emit_BinOp(self, node):
        # A chain of one operator ("a + b + c ...") is one flat call, not one level each.
        terms = _chain(node)
        fn = _ARITH_CALLS.get(type(node.op))
        if fn is not None:
            return "%s(%s)" % (fn, ", ".join(self.emit(t) for t in terms))
        op = _ARITH.get(type(node.op))
        if op is None:
            self.fail(node.op)
        return "(%s)" % (" %s " % op).join(self.emit(t) for t in terms)

    def emit_Compare(self, node):
        parts, left = [], self.emit(node.left)
        for op, comp in zip(node.ops, node.comparators):
            sym = _CMP_OPS.get(type(op))
            if sym is None:
                self.fail(op)
            right = self.emit(comp)
            parts.append("qv_cmp(%s, %s, %s)" % (left, literal(sym), right))
            left = right
        code = parts[0]
        for p in parts[1:]:
            code = "qv_and(%s, %s)" % (code, p)
        return code

    def emit_Constant(self, node):
        v = node.value
        if isinstance(v, int) and not isinstance(v, bool) and not -_INT64 <= v < _INT64:
            v = float(v)  # beyond 64 bits a number is a float, as in a column
        if isinstance(v, bool) or isinstance(v, (int, float)) or isinstance(v, str):
            return literal(v)
        self.fail(node)

    def emit_List(self, node):
        items = []
        for e in node.elts:
            if isinstance(e, ast.Name) and e.id in self.refs:
                raise ValueError("A list holds values, not columns")
            if not isinstance(e, (ast.Constant, ast.Name, ast.UnaryOp)):
                self.fail(e)
            items.append(self.emit(e))
        return "[%s]" % ", ".join(items)

    def emit_Name(self, node):
        name = node.id
        if name in self.refs:
            return "df[%s]" % literal(self.refs[name])
        if name in self.strings:
            return literal(self.strings[name])
        if name == "BLANK":
            return "QV_BLANK"
        if self.mode == "filter" and not name.startswith("_"):
            # A bare word typed as a value (a category, a word in a number column) is text.
            return literal(name)
        raise ValueError("Unknown name: %s. Write text in single quotes and columns as col[name]"
                         % name)

    def emit_Call(self, node):
        if node.keywords or any(isinstance(a, ast.Starred) for a in node.args):
            raise ValueError("Unsupported expression element: keyword or starred argument")
        f = node.func
        if isinstance(f, ast.Attribute):
            if not (isinstance(f.value, ast.Name) and f.value.id in self.refs) \
                    or f.attr not in STRING_METHODS:
                raise ValueError("Unsupported expression element: Attribute %s" % f.attr)
            if len(node.args) != 1:
                raise ValueError("%s needs one value" % f.attr)
            arg = node.args[0]
            if not (isinstance(arg, ast.Constant) or
                    (isinstance(arg, ast.Name) and (arg.id in self.strings or self.mode == "filter"))):
                raise ValueError("%s needs a value, not an expression" % f.attr)
            return "qv_str_op(%s, %s, %s)" % (self.emit(f.value), literal(f.attr), self.emit(arg))
        if isinstance(f, ast.Name) and f.id.isupper():
            fn = formulas.find(f.id)
            if fn is not None:
                formulas.check_arity(fn, len(node.args))
                if fn.uses_whole_column:
                    self.uses_whole_column = True
                return "qvf_%s(%s)" % (fn.name, ", ".join(self.emit(a) for a in node.args))
        name = f.id if isinstance(f, ast.Name) else type(f).__name__
        raise ValueError("Unsupported function: %s" % name)


def _check_size(src, mode):
    """Refuses texts too large or too deep before they are parsed (src holds no quoted text)."""
    operators = sum(1 for _ in _OPERATOR_RE.finditer(src))
    if operators > MAX_OPERATORS:
        raise ValueError("The %s has %s operators and separators (and, or, comparisons, "
                         "arithmetic, commas); at most %s are allowed"
                         % (mode, format(operators, ","), format(MAX_OPERATORS, ",")))
    depth = deepest = 0
    for ch in src:
        if ch in "([":
            depth += 1
            deepest = max(deepest, depth)
        elif ch in ")]":
            depth -= 1
    if deepest > MAX_DEPTH:
        raise ValueError("The %s nests parentheses %d levels deep; at most %d are allowed"
                         % (mode, deepest, MAX_DEPTH))


def _chain(node):
    """The terms of a left-leaning chain of one operator, in order ("a - b - c": a, b, c)."""
    terms = []
    while isinstance(node.left, ast.BinOp) and type(node.left.op) is type(node.op):
        terms.append(node.right)
        node = node.left
    terms += [node.right, node.left]
    terms.reverse()
    return terms


def _check_depth(tree, mode):
    """Operators nest as deeply as they are written: mixed ones and parentheses count a level
    each (a chain of one operator is one level, as the compiler writes it)."""
    stack = [(tree.body, 1)]
    while stack:
        node, depth = stack.pop()
        if depth > MAX_DEPTH:
            raise ValueError("The %s is nested too deeply: more than %d levels of operators, "
                             "parentheses or function calls" % (mode, MAX_DEPTH))
        children = _chain(node) if isinstance(node, ast.BinOp) else ast.iter_child_nodes(node)
        for child in children:
            if isinstance(child, ast.expr):
                stack.append((child, depth + 1))


def _compile(text, columns, mode):
    if text is None or not str(text).strip():
        raise ValueError("The %s is empty" % mode)
    text = str(text)
    if len(text) > MAX_TEXT_LENGTH:
        raise ValueError("The %s is too long: %s characters; at most %s are allowed"
                         % (mode, format(len(text), ","), format(MAX_TEXT_LENGTH, ",")))
    src, refs, strings = tokenise(text, columns)
    _check_size(src, mode)
    m = _MISSING_RE.search(src)
    if m:
        raise ValueError("Missing parameter %s" % m.group(1).strip())
    if MISSING_PARAM_PLACEHOLDER in src:
        raise ValueError("Missing parameter")
    try:
        tree = ast.parse("(\n" + src + "\n)", mode="eval")
    except SyntaxError as e:
        raise ValueError("Could not read the %s: %s" % (mode, e.msg))
    except (RecursionError, MemoryError):
        # Python's parser nests a chain of operators one level per operator.
        raise ValueError("The %s is nested too deeply to read: a chain of operators that long "
                         "cannot be parsed; use SUM, CONCAT, AND or OR for long lists of terms"
                         % mode) from None
    _check_depth(tree, mode)
    comp = _Compiler(refs, strings, mode)
    code = comp.emit(tree)
    return Compiled(code, list(dict.fromkeys(refs.values())), comp.uses_whole_column)


def compile_filter(text, columns=None):
    """Code of a row mask for `df`."""
    c = _compile(text, columns, "filter")
    c.code = "qv_filter_mask(%s, df)" % c.code
    return c


def compile_formula(text, columns=None):
    """Code of a formula's value (a column or a single value) over `df`."""
    return _compile(text, columns, "formula")


def _warnings_fail(fn):
    """Run fn; a warning it raises on this thread fails the call.

    Python's warning filters are process-wide, so instead of turning every warning into an
    error (which would also break jobs on other threads for the moment), warnings are caught
    and only those of this thread count; other threads' warnings are shown as usual.
    """
    me = threading.get_ident()
    caught = []
    with warnings.catch_warnings():
        warnings.simplefilter("always")
        shown = warnings.showwarning

        def show(message, category, filename, lineno, file=None, line=None):
            if threading.get_ident() == me:
                caught.append((category, message))
            else:
                shown(message, category, filename, lineno, file, line)

        warnings.showwarning = show
        value = fn()
    if caught:
        category, message = caught[0]
        raise message if isinstance(message, Warning) else category(str(message))
    return value


def instant_eval(text, df, row, warnings_as_errors=True):
    """The value of a formula on one row of `df` (negative rows count from the end)."""
    compiled = compile_formula(text, list(df.columns))
    n = len(df)
    pos = int(row)
    if pos < 0:
        pos += n
    if pos < 0 or pos >= n:
        raise IndexError("single positional indexer is out-of-bounds")
    def run():
        if compiled.uses_whole_column:
            v = compiled.evaluate(df)
            return v.iloc[pos] if isinstance(v, pd.Series) else v
        v = compiled.evaluate(df.iloc[[pos]])
        return v.iloc[0] if isinstance(v, pd.Series) else v

    try:
        value = _warnings_fail(run) if warnings_as_errors else run()
    except MemoryError:
        raise runtime.QvStepError("The formula needs more memory than the data engine has") \
            from None
    except RecursionError:
        raise runtime.QvStepError("The formula is nested too deeply to evaluate") from None
    if value is runtime.QV_BLANK:
        return None
    if isinstance(value, np.generic):
        value = value.item()
    if isinstance(value, int) and not isinstance(value, bool) and not -_INT64 <= value < _INT64:
        value = float(value)
    return value

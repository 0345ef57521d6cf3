"""The README's usage example, run as it stands.

Each ```python block of README.md runs statement by statement against the
installed module; a statement whose line ends in a comment that opens with
a Python literal (`# (1, 'read')`, `# 9`, `# (2, 'parse'): pops, ...`) must
give that value, of that type. Other comments are prose and are not read.
"""
import ast
import io
import re
import tokenize

import pytest

from generic_build import SOURCE_DIR

README = SOURCE_DIR / "README.md"
BLOCK = re.compile(r"^```python\n(.*?)^```", re.DOTALL | re.MULTILINE)
NO_LITERAL = object()


def literal_at_start(comment):
    """The value of the longest start of `comment` that is a Python literal,
    or NO_LITERAL."""
    for end in range(len(comment), 0, -1):
        try:
            return ast.literal_eval(comment[:end])
        except (ValueError, SyntaxError, TypeError, MemoryError, RecursionError):
            continue
    return NO_LITERAL


def comments_by_line(source):
    return {token.start[0]: token.string.lstrip("#").strip()
            for token in tokenize.generate_tokens(io.StringIO(source).readline)
            if token.type == tokenize.COMMENT}


def promised_values(source):
    """(statement, its last line, the value its comment promises or
    NO_LITERAL) for each top-level statement, in order."""
    comments = comments_by_line(source)
    for statement in ast.parse(source).body:
        comment = comments.get(statement.end_lineno, "")
        yield statement, statement.end_lineno, literal_at_start(comment) if comment else NO_LITERAL


def value_of(statement, namespace):
    """Runs `statement`; returns the value it gives: an expression's, or
    what an assignment to one name binds."""
    if isinstance(statement, ast.Expr):
        return eval(compile(ast.Expression(statement.value), "README.md", "eval"), namespace)
    exec(compile(ast.Module([statement], type_ignores=[]), "README.md", "exec"), namespace)
    if isinstance(statement, ast.Assign) and len(statement.targets) == 1 \
            and isinstance(statement.targets[0], ast.Name):
        return namespace[statement.targets[0].id]
    return NO_LITERAL


def test_literal_at_start_reads_the_value_and_leaves_prose():
    assert literal_at_start("(2, 'parse'): pops, then pushes") == (2, "parse")
    assert literal_at_start("9") == 9
    assert literal_at_start("None: nothing left") is None
    assert literal_at_start("linear time; data[0] == 1") is NO_LITERAL
    assert literal_at_start("the same list as a max-heap") is NO_LITERAL


def test_every_value_the_usage_example_promises():
    blocks = BLOCK.findall(README.read_text(encoding="utf-8"))
    assert blocks, "README.md has no ```python block"
    checked = []
    for source in blocks:
        namespace = {"__name__": "readme"}
        for statement, line, promised in promised_values(source):
            found = value_of(statement, namespace)
            if promised is NO_LITERAL:
                continue
            text = source.splitlines()[line - 1].strip()
            if found is NO_LITERAL:
                pytest.fail(f"a value is promised where none is given: {text}")
            assert (type(found), found) == (type(promised), promised), text
            checked.append(text)
    assert checked, "no line of the usage example promises a value"

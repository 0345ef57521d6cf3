"""The module as the interpreter and its users see it: names, signatures,
texts, argument handling, and what the shared object exports."""
import ctypes
import os
import pathlib
import re
import shutil
import subprocess

import pytest

import _korvel
from test_empty_slots import with_half_built_list

SOURCE = pathlib.Path(__file__).resolve().parent.parent / "module"
TEXTS = SOURCE / "texts"
FUNCTION_DOCS = SOURCE / "function_docs.h"

INVARIANT = (
    "Heaps are arrays for which a[k] <= a[2*k+1] and a[k] <= a[2*k+2] for\n"
    "all k, counting elements from 0."
)

# The interface, in method table order: each name and its parameters. The
# wording of the docs is the source's (function_docs.h), read below.
FUNCTIONS = [
    ("heappush", "heap, item"),
    ("heappushpop", "heap, item"),
    ("heappop", "heap"),
    ("heapreplace", "heap, item"),
    ("heapify", "heap"),
    ("_heappop_max", "heap"),
    ("_heapify_max", "heap"),
    ("_heapreplace_max", "heap, item"),
    ("heappush_max", "heap, item"),
    ("heappushpop_max", "heap, item"),
    ("heappop_max", "heap"),
    ("heapreplace_max", "heap, item"),
    ("heapify_max", "heap"),
]
NAMES = [name for name, _ in FUNCTIONS]
ONE_ARGUMENT = [name for name, parameters in FUNCTIONS if parameters == "heap"]
TWO_ARGUMENTS = [name for name in NAMES if name not in ONE_ARGUMENT]

_DOC_CONSTANT = re.compile(r'constexpr const char (k\w+Doc)\[\] =((?:\s*"(?:[^"\\]|\\.)*")+);')
_LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')
_ESCAPES = {"n": "\n", "t": "\t", '"': '"', "\\": "\\"}


def _joined_literal(literals):
    """What the compiler makes of adjacent string literals: one string, its
    escapes resolved. An escape this table lacks fails the lookup, which is
    better than reading the text wrong."""
    raw = "".join(_LITERAL.findall(literals))
    return re.sub(r"\\(.)", lambda escape: _ESCAPES[escape.group(1)], raw)


def source_docs():
    """[(name, text signature, __doc__)] of every doc string in
    function_docs.h, in the order written. The interpreter splits such a
    string at its first "\\n--\\n\\n": the line before is the name and the
    signature, the text after is what __doc__ gives."""
    found = []
    for constant, literals in _DOC_CONSTANT.findall(FUNCTION_DOCS.read_text(encoding="utf-8")):
        head, marker, doc = _joined_literal(literals).partition("\n--\n\n")
        assert marker and "(" in head, f"{constant} has no signature block"
        name, _, rest = head.partition("(")
        found.append((name, "(" + rest, doc))
    return found


SOURCE_DOCS = {name: (signature, doc) for name, signature, doc in source_docs()}


def test_namespace_lists_the_functions_in_table_order_then_about():
    public = [k for k in vars(_korvel) if k in NAMES or k == "__about__"]
    assert public == NAMES + ["__about__"]


def test_the_source_documents_each_function_once():
    assert sorted(name for name, _, _ in source_docs()) == sorted(NAMES)


@pytest.mark.parametrize("name, parameters", FUNCTIONS)
def test_signature_and_documentation(name, parameters):
    function = getattr(_korvel, name)
    signature, doc = SOURCE_DOCS[name]
    assert function.__name__ == name
    assert signature == f"($module, {parameters}, /)"
    assert function.__text_signature__ == signature
    assert doc and function.__doc__ == doc


def test_module_doc_is_the_ascii_text_with_its_structure():
    doc = _korvel.__doc__
    raw = doc.encode("ascii")
    assert len(raw) == 1263
    assert raw == (TEXTS / "doc.txt").read_bytes()
    assert doc.endswith("\n") and not doc.endswith("\n\n")
    assert "priority queue" in doc.splitlines()[0]
    assert INVARIANT in doc
    usage = doc[doc.index("Usage:"):]
    for call in ("heap = []", "heappush(heap, item)", "heappop(heap)", "heap[0]",
                 "heapify(x)", "heapreplace(heap, item)"):
        assert call in usage


def test_about_is_the_utf8_essay_with_one_non_ascii_character_in_its_credit():
    about = _korvel.__about__
    assert type(about) is str
    raw = about.encode("utf-8")
    assert len(raw) == 4719
    assert raw == (TEXTS / "about.txt").read_bytes()
    assert about.endswith("\n")
    non_ascii = [(n, c) for n, line in enumerate(about.splitlines())
                 for c in line if ord(c) > 127]
    assert len(non_ascii) == 1
    credit = about.splitlines()[non_ascii[0][0]]
    assert credit.startswith("[") and credit.endswith("]")
    assert "maintainers" in credit
    assert INVARIANT in about
    lines = about.splitlines()
    assert "-" * 20 in lines
    assert lines[lines.index("-" * 20) + 2].startswith("[1]")
    diagram_rows = [line.split() for line in lines
                    if line.strip() and all(w.isdigit() for w in line.split())]
    assert diagram_rows == [[str(k) for k in range(2 ** r - 1, 2 ** (r + 1) - 1)]
                            for r in range(5)]


@pytest.mark.parametrize("name", NAMES)
def test_keywords_are_refused_before_the_function_runs(name):
    heap = [1]
    with pytest.raises(TypeError):
        getattr(_korvel, name)(heap=heap)
    with pytest.raises(TypeError):
        getattr(_korvel, name)(heap, item=2)
    assert heap == [1]


@pytest.mark.parametrize("name", ONE_ARGUMENT)
@pytest.mark.parametrize("args", [(), ([3, 1], 2)])
def test_one_argument_functions_refuse_other_counts(name, args):
    with pytest.raises(TypeError, match=name):
        getattr(_korvel, name)(*args)


@pytest.mark.parametrize("name", TWO_ARGUMENTS)
@pytest.mark.parametrize("count", [0, 1, 3])
def test_two_argument_functions_name_themselves_in_count_errors(name, count):
    heap = [1, 2]
    args = ([heap] + [0, 0])[:count]
    with pytest.raises(TypeError, match=rf"^{name} expected 2 arguments, got {count}$"):
        getattr(_korvel, name)(*args)
    assert heap == [1, 2]


@pytest.mark.parametrize("count", [0, 1, 3])
def test_count_errors_are_worded_as_the_interpreters_own(count):
    # divmod is one of the interpreter's own functions of exactly two
    # positional arguments; whatever this version says for it, the module
    # says for its own.
    with pytest.raises(TypeError) as theirs:
        divmod(*[7, 2, 0][:count])
    with pytest.raises(TypeError) as ours:
        _korvel.heappush(*[[], 0, 0][:count])
    assert str(ours.value) == str(theirs.value).replace("divmod", "heappush", 1)


def test_an_empty_slot_is_refused_in_the_interpreters_words():
    # The interpreter refuses an empty operand of its comparison with its
    # source position first ("Objects/object.c:735: bad argument to internal
    # function"); the module says the rest of it, word for word.
    compare = ctypes.pythonapi.PyObject_RichCompareBool
    compare.argtypes = [ctypes.c_void_p, ctypes.py_object, ctypes.c_int]
    with pytest.raises(SystemError) as theirs:
        compare(None, 0, 0)  # 0 is Py_LT
    found = with_half_built_list(0, lambda heap: pytest.raises(SystemError, _korvel.heapify, heap))
    ours = str(found[0].value)
    assert re.fullmatch(r"\S+:\d+: (.*)", str(theirs.value)).group(1) == ours
    assert ours == "bad argument to internal function"


# Empty ones among them: a function that looked at the length before the
# type would answer them with IndexError (and read past a None).
NOT_LISTS = [(3, 1, 2), {0: 1}, None, "abc", range(3),
             (), "", {}, b"", bytearray(), frozenset(), range(0)]


@pytest.fixture(scope="module")
def copies(generic, foreign_int_layout):
    return {"native": _korvel, "generic": generic, "foreign int layout": foreign_int_layout}


@pytest.mark.parametrize("copy", ["native", "generic", "foreign int layout"])
@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("not_a_list", NOT_LISTS, ids=repr)
def test_heap_argument_must_be_a_list(copies, copy, name, not_a_list):
    args = (not_a_list, 0) if name in TWO_ARGUMENTS else (not_a_list,)
    with pytest.raises(TypeError, match="^heap argument must be a list$"):
        getattr(copies[copy], name)(*args)


def _tool_output(tool, *args):
    if shutil.which(tool) is None:
        pytest.skip(f"{tool} is not installed")
    return subprocess.run([tool, *args, _korvel.__file__], check=True,
                          capture_output=True, text=True).stdout


def test_shared_object_exports_only_the_init_function():
    symbols = [line.split()[-1] for line in
               _tool_output("nm", "-D", "--defined-only").splitlines() if line.strip()]
    assert symbols == ["PyInit__korvel"]


def test_the_module_tables_need_no_run_time_initialiser():
    # The method table, the slots and the definition are address constants;
    # a value computed at load time (a function that casts the exec slot's
    # pointer, say) would add a constructor of its own to .init_array, which
    # otherwise holds the toolchain's one entry. The sanitizer build adds
    # its own.
    if os.environ.get("KORVEL_SANITIZED"):
        pytest.skip("the sanitizer runtimes add initialisers of their own")
    sections = _tool_output("readelf", "-SW")
    (init_array,) = [line for line in sections.splitlines() if " .init_array " in line]
    size = int(init_array.split(".init_array")[1].split()[3], 16)
    assert size <= ctypes.sizeof(ctypes.c_void_p), init_array


def test_shared_object_needs_the_c_library_alone():
    # No C++ runtime, no libgcc_s, no libm; the sanitizer runtimes join libc
    # in the sanitizer build.
    dynamic = _tool_output("readelf", "-d")
    needed = [line.split()[-1] for line in dynamic.splitlines() if "(NEEDED)" in line]
    if os.environ.get("KORVEL_SANITIZED"):
        needed = [name for name in needed if not re.match(r"\[lib(a|ub)san\.", name)]
    assert needed == ["[libc.so.6]"]

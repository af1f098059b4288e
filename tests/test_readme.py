"""The README and the pages in docs/ stay true: their examples run, their links resolve,
and the builtins the README lists as missing are really missing.

Fence convention: a ```python block is a runnable example. The ```python blocks of one
file run in order in one fresh interpreter (in an empty working directory), so a later
block may use what an earlier one defined; an error, or a failed assert, fails the test.
Fragments that cannot run on their own (they need a server, a file or names defined
elsewhere) are fenced ```py-nocheck instead; script, shell and text blocks use their own
languages (or none) and are not run.
"""
import os
import re

import pytest

import _corvalithcpp as cv
from conftest import MODULE_DIR, ROOT, run_python

FENCE = re.compile(r"^(`{3,})\s*([^`\s]*)\s*$")
RUNNABLE = "python"
NOT_RUN_PYTHON = "py-nocheck"


def doc_files():
    docs = os.path.join(ROOT, "docs")
    return ["README.md"] + sorted(os.path.join("docs", name) for name in os.listdir(docs) if name.endswith(".md"))


def read(relative):
    with open(os.path.join(ROOT, relative), encoding="utf-8") as f:
        return f.read()


def fenced_blocks(text, with_fences=False):
    """(language, line number of the first code line, code) of every fenced block; with
    `with_fences`, also the 0-based indexes of its opening and closing fence lines."""
    blocks, lines, i = [], text.split("\n"), 0
    while i < len(lines):
        opening = FENCE.match(lines[i])
        if not opening:
            i += 1
            continue
        fence, language, start = opening.group(1), opening.group(2), i
        i += 1
        while i < len(lines) and lines[i].strip() != fence:
            i += 1
        assert i < len(lines), f"the block opened at line {start + 1} is never closed"
        block = (language, start + 2, "\n".join(lines[start + 1:i]))
        blocks.append(block + (start, i) if with_fences else block)
        i += 1
    return blocks


def outside_blocks(text):
    """The text with every fenced block blanked out, line numbers kept."""
    lines = text.split("\n")
    for *_, opening, closing in fenced_blocks(text, with_fences=True):
        lines[opening:closing + 1] = [""] * (closing + 1 - opening)
    return "\n".join(lines)


def runner(relative, blocks):
    """A program that runs the blocks in one namespace; each block is compiled under the
    file's name with its own line numbers, so a traceback points into the file."""
    parts = ["import sys", f"sys.path.insert(0, {MODULE_DIR!r})", "namespace = {'__name__': '__main__'}"]
    for _, first, code in blocks:
        source = "\n" * (first - 1) + code
        parts.append(f"exec(compile({source!r}, {relative!r}, 'exec'), namespace)")
    return "\n".join(parts)


def test_fenced_blocks_are_found_with_their_languages_and_lines():
    text = "intro\n```python\nx = 1\n```\n````py-nocheck\n```\nnested\n```\n````\n```\nplain\n```\n"
    assert fenced_blocks(text) == [("python", 3, "x = 1"), ("py-nocheck", 6, "```\nnested\n```"), ("", 11, "plain")]
    assert outside_blocks(text).split("\n")[0] == "intro" and "x = 1" not in outside_blocks(text)


@pytest.mark.parametrize("relative", doc_files())
def test_python_blocks_run(relative, tmp_path):
    blocks = [b for b in fenced_blocks(read(relative)) if b[0] == RUNNABLE]
    if relative == "README.md":
        assert blocks, "the README's walk-through must stay in ```python blocks, which this test runs"
    if not blocks:
        pytest.skip("no runnable examples")
    run_python(runner(relative, blocks), cwd=str(tmp_path))


@pytest.mark.parametrize("relative", doc_files())
def test_python_looking_fences_are_either_run_or_marked_as_not_run(relative):
    # A block fenced ```py or ```python3 would silently escape the check above.
    for language, first, _ in fenced_blocks(read(relative)):
        if language.lower().startswith("py"):
            assert language in (RUNNABLE, NOT_RUN_PYTHON), f"{relative}:{first - 1}: fence it ```python or ```py-nocheck"


def test_the_layout_table_lists_every_top_level_folder():
    import subprocess

    tracked = subprocess.run(["git", "ls-files"], cwd=ROOT, capture_output=True, text=True, check=True).stdout.split()
    folders = {path.split("/")[0] for path in tracked if "/" in path}
    section = read("README.md").split("## Layout")[1].split("\n## ")[0]
    listed = set(re.findall(r"^\| `([^`/]+)/`", section, re.M))
    assert folders <= listed, f"the README's Layout table lacks {sorted(folders - listed)}"


def github_anchor(heading):
    anchor = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return anchor.replace(" ", "-")


@pytest.mark.parametrize("relative", doc_files())
def test_relative_links_reach_a_file_and_heading(relative):
    text = outside_blocks(read(relative))
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"[a-z]+:", target):
            continue   # an absolute URL
        path, _, anchor = target.partition("#")
        file = os.path.normpath(os.path.join(os.path.dirname(relative), path)) if path else relative
        assert os.path.isfile(os.path.join(ROOT, file)), f"{relative}: the link {target} names no file"
        if anchor:
            headings = re.findall(r"^#+\s+(.*)$", outside_blocks(read(file)), re.M)
            assert anchor in {github_anchor(h) for h in headings}, f"{relative}: the link {target} names no heading"


def test_every_page_in_docs_is_on_the_map():
    index = read(os.path.join("docs", "index.md"))
    for relative in doc_files():
        if relative.startswith("docs") and not relative.endswith("index.md"):
            assert f"]({os.path.basename(relative)}" in index, f"docs/index.md does not link {relative}"


def names_listed_as_missing():
    """The builtin names in backticks after "Not provided" in the bullets of the README's
    section on what the system does not do."""
    section = read("README.md").split("## What the system does not do (yet)")[1].split("\n## ")[0]
    names = []
    for bullet in re.split(r"\n- ", section):
        _, found, rest = " ".join(bullet.split()).partition("Not provided")
        if found:
            names += re.findall(r"`([A-Za-z][A-Za-z0-9]*)`", rest)
    return names


def test_builtins_the_readme_lists_as_missing_are_missing():
    names = names_listed_as_missing()
    # The list is read from prose: if the README's bullet on builtin functions says
    # something is not provided, the reader must find its names, or this test would
    # pass on nothing.
    builtins_bullet = read("README.md").split("- Builtin engine functions:")[1].split("\n- ")[0]
    assert names or "Not provided" not in builtins_bullet
    cv.pyobjs_init()
    cv.cr_init([])
    provided = [name for name in names if cv.get_function_info(name) is not None]
    assert not provided, f"the engine now provides {provided}: take them out of the README's list of what is missing"

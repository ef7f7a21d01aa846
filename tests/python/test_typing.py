"""The stubs agree with the binding, and the package is clean under mypy --strict."""

import ast
import importlib.util
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import kordal
from kordal import _kordal

STUB = Path(_kordal.__file__).with_name("_kordal.pyi")


def _runtime_names(function: object) -> list[str]:
    # pybind11 writes the signature, with the py::arg names, as the docstring's first line.
    first = (function.__doc__ or "").split("\n", 1)[0]
    inside = first[first.index("(") + 1:first.rindex(") ->")]
    return [n for n in re.findall(r"(?:^|, )(\w+): ", inside) if n != "self"]


def _stubbed():
    tree = ast.parse(STUB.read_text())
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            yield node.name, getattr(_kordal, node.name), node
        elif isinstance(node, ast.ClassDef) and node.name in ("Device", "Grab"):
            for fn in node.body:
                decorated = isinstance(fn, ast.FunctionDef) and fn.decorator_list
                if isinstance(fn, ast.FunctionDef) and not decorated and fn.name != "__init__":
                    yield f"{node.name}.{fn.name}", getattr(getattr(_kordal, node.name), fn.name), fn


def test_stubs_name_the_arguments_the_binding_takes():
    checked = 0
    for name, runtime, stub in _stubbed():
        names = [a.arg for a in stub.args.args if a.arg != "self"]
        assert _runtime_names(runtime) == names, name
        checked += 1
    assert _runtime_names(_kordal.Device.__init__) == ["which", "by_slot"]
    assert checked > 25


@pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason="mypy is not installed")
def test_the_package_is_clean_under_mypy_strict(tmp_path):
    user = tmp_path / "user.py"
    user.write_text("import kordal\n"
                    "import numpy as np\n"
                    "from numpy.typing import NDArray\n"
                    "def first(board: kordal.Board) -> NDArray[np.uint8]:\n"
                    "    with board.frames(count=1) as frames:\n"
                    "        for pixels in frames:\n"
                    "            return pixels\n"
                    "    for pixels, info in board.frames(count=1, meta=True):\n"
                    "        print(info.sequence + info.dropped)\n"
                    "    return board.snap('gray')\n"
                    "entry: kordal.BoardEntry = kordal.boards()[0]\n"
                    "index: int = entry.index\n")
    package = Path(kordal.__file__).parent
    env = dict(os.environ, MYPYPATH=str(package.parent))
    result = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                             "--cache-dir", str(tmp_path / "cache"), str(package), str(user)],
                            capture_output=True, text=True, env=env, cwd=tmp_path, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr

"""The package installed as Python users install it: pip into a virtual environment, and
cmake --install for the system interpreter."""

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[2]
SNAP = "import kordal; b = kordal.open(); print(kordal.__version__, b.snap('gray').shape, kordal.__file__, sep='\\n')"

# Under the address sanitizer every program started here (pip, CMake, the compiler) would get
# its runtime preloaded; the plain build tree tests the installs.
pytestmark = pytest.mark.skipif(os.environ.get("KORDAL_PY_SANITIZED") == "1",
                                reason="installs are tested in the plain build tree")


def _project_version() -> str:
    for line in (SOURCE / "CMakeLists.txt").read_text().splitlines():
        if line.startswith("project(kordal VERSION "):
            return line.split()[2]
    raise AssertionError("no project() version")


def test_pip_install_into_a_virtual_environment():
    with tempfile.TemporaryDirectory() as tmp:
        venv = Path(tmp, "venv")
        # NumPy comes from the system; pip reaches no package index here.
        subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True)
        python = venv / "bin" / "python"
        env = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
        env.pop("PYTHONPATH", None)  # the build tree's module must not stand in for the installed one
        built = subprocess.run([str(python), "-m", "pip", "install", str(SOURCE)], env=env,
                               capture_output=True, text=True, timeout=900)
        assert built.returncode == 0, built.stdout[-3000:] + built.stderr[-3000:]
        ran = subprocess.run([str(python), "-c", SNAP], env=env, capture_output=True, text=True, timeout=60,
                             cwd=tmp)
        assert ran.returncode == 0, ran.stderr
        version, shape, where = ran.stdout.splitlines()
        assert version == _project_version() and shape == "(576, 768)"
        assert where.startswith(str(venv))
        shown = subprocess.run([str(python), "-m", "pip", "show", "kordal"], env=env, capture_output=True,
                               text=True)
        assert "Requires: numpy" in shown.stdout


def test_cmake_install_goes_where_the_interpreter_looks():
    build = Path(os.environ.get("KORDAL_BUILD_DIR", ""))
    if not (build / "cmake_install.cmake").exists():
        pytest.skip("KORDAL_BUILD_DIR names no build tree")
    with tempfile.TemporaryDirectory() as stage:
        env = dict(os.environ, DESTDIR=stage)
        installed = subprocess.run(["cmake", "--install", str(build), "--prefix", "/usr"], env=env,
                                   capture_output=True, text=True, timeout=300)
        if installed.returncode != 0 and "not exist" in installed.stderr + installed.stdout:
            pytest.skip("not every target of this build tree is built")
        assert installed.returncode == 0, installed.stderr
        found = sorted(Path(stage).glob("usr/lib/**/kordal/__init__.py"))
        assert len(found) == 1, found
        folder = "/" + str(found[0].parent.parent.relative_to(stage))
        looks = subprocess.run(["/usr/bin/python3", "-c", "import sys; print(sys.path)"], capture_output=True,
                               text=True, check=True).stdout
        assert repr(folder) in looks, (folder, looks)
        env = dict(os.environ, PYTHONPATH=stage + folder)
        ran = subprocess.run(["/usr/bin/python3", "-c", SNAP], env=env, capture_output=True, text=True, timeout=60,
                             cwd=stage)
        assert ran.returncode == 0, ran.stderr
        assert ran.stdout.splitlines()[2].startswith(stage + folder)
    assert shutil.which("cmake")

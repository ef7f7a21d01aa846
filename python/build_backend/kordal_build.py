# SPDX-License-Identifier: LGPL-2.1-or-later
"""PEP 517 backend of the kordal package.

Hands every hook to scikit-build-core when it is importable. Without it (it is no Debian 12
package, and a machine may reach no package index) it runs the steps scikit-build-core would:
configure the project's CMake for the wheel layout ([tool.scikit-build.cmake.define]), build
the extension, install the `python` component into a staging folder, and zip that folder
with its metadata into a wheel. Only the standard library is used.
"""

from __future__ import annotations

import base64
import csv
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import zipfile
from pathlib import Path
from typing import Any, Optional

try:
    from scikit_build_core import build as _skbuild  # type: ignore[import-not-found]
except ImportError:
    _skbuild = None

try:
    import tomllib
except ImportError:  # Python < 3.11
    tomllib = None  # type: ignore[assignment]

ROOT = Path(__file__).resolve().parents[2]


def _settings() -> dict[str, Any]:
    text = (ROOT / "pyproject.toml").read_text(encoding="utf-8")
    if tomllib is None:
        raise RuntimeError("building kordal without scikit-build-core needs Python 3.11 or later")
    return tomllib.loads(text)


def _version() -> str:
    settings = _settings()["tool"]["scikit-build"]["metadata"]["version"]
    text = (ROOT / settings["input"]).read_text(encoding="utf-8")
    match = re.search(settings["regex"], text)
    if match is None:
        raise RuntimeError(f"no version found in {settings['input']}")
    return match.group("value")


def _tag() -> str:
    interpreter = f"cp{sys.version_info[0]}{sys.version_info[1]}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{interpreter}-{interpreter}-{platform}"


def _metadata(version: str) -> str:
    project = _settings()["project"]
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {version}",
             f"Summary: {project['description']}", f"Requires-Python: {project['requires-python']}"]
    lines += [f"Requires-Dist: {d}" for d in project.get("dependencies", [])]
    lines += [f"Classifier: {c}" for c in project.get("classifiers", [])]
    return "\n".join(lines) + "\n"


def _run(command: list[str]) -> None:
    print("kordal_build:", " ".join(command), flush=True)
    subprocess.run(command, check=True)


def _build_into(staging: Path) -> None:
    tool = _settings()["tool"]["scikit-build"]
    build = Path(tempfile.mkdtemp(prefix="kordal-wheel-"))
    try:
        configure = ["cmake", "-S", str(ROOT), "-B", str(build), f"-DCMAKE_BUILD_TYPE={tool['cmake']['build-type']}",
                     f"-DPython3_EXECUTABLE={sys.executable}"]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        if shutil.which("ccache"):
            configure += ["-DCMAKE_C_COMPILER_LAUNCHER=ccache", "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"]
        configure += [f"-D{k}={v}" for k, v in tool["cmake"]["define"].items()]
        _run(configure)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(6, os.cpu_count() or 1)))
        for target in tool["build"]["targets"]:
            _run(["cmake", "--build", str(build), "--target", target, "-j", jobs])
        for component in tool["install"]["components"]:
            _run(["cmake", "--install", str(build), "--component", component, "--prefix", str(staging)])
    finally:
        shutil.rmtree(build, ignore_errors=True)


def _record_line(name: str, data: bytes) -> list[str]:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return [name, f"sha256={digest}", str(len(data))]


def get_requires_for_build_wheel(config_settings: Optional[dict[str, Any]] = None) -> list[str]:
    if _skbuild is not None:
        return list(_skbuild.get_requires_for_build_wheel(config_settings))
    return []


def build_wheel(wheel_directory: str, config_settings: Optional[dict[str, Any]] = None,
                metadata_directory: Optional[str] = None) -> str:
    if _skbuild is not None:
        return str(_skbuild.build_wheel(wheel_directory, config_settings, metadata_directory))
    version = _version()
    tag = _tag()
    name = f"kordal-{version}-{tag}.whl"
    info = f"kordal-{version}.dist-info"
    with tempfile.TemporaryDirectory(prefix="kordal-stage-") as stage:
        staging = Path(stage)
        _build_into(staging)
        records: list[list[str]] = []
        with zipfile.ZipFile(Path(wheel_directory) / name, "w", zipfile.ZIP_DEFLATED) as wheel:
            # Wheels hold no symbolic links: a library goes in under the name it is loaded by
            # (the link's), once.
            files = [p for p in staging.rglob("*") if p.is_file()]
            linked = {p.resolve() for p in files if p.is_symlink()}
            for path in sorted(p for p in files if p.is_symlink() or p.resolve() not in linked):
                arcname = path.relative_to(staging).as_posix()
                data = path.read_bytes()
                entry = zipfile.ZipInfo(arcname, date_time=(2020, 1, 1, 0, 0, 0))
                entry.external_attr = (path.stat().st_mode & 0o777) << 16
                entry.compress_type = zipfile.ZIP_DEFLATED
                wheel.writestr(entry, data)
                records.append(_record_line(arcname, data))
            extra = {
                f"{info}/METADATA": _metadata(version),
                f"{info}/WHEEL": f"Wheel-Version: 1.0\nGenerator: kordal_build\nRoot-Is-Purelib: false\nTag: {tag}\n",
                f"{info}/top_level.txt": "kordal\n",
            }
            for arcname, text in extra.items():
                wheel.writestr(arcname, text)
                records.append(_record_line(arcname, text.encode()))
            out = io.StringIO()
            csv.writer(out, lineterminator="\n").writerows(records + [[f"{info}/RECORD", "", ""]])
            wheel.writestr(f"{info}/RECORD", out.getvalue())
    return name

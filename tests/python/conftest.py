# SPDX-License-Identifier: LGPL-2.1-or-later
"""Private environment and simulated boards for the kordal module's tests.

The simulator reads its configuration once per process, on the first SDK call, so this
runs before any test imports kordal. Tests that need another set of boards run Python in
a child process (see ``run_python``).
"""

import json
import os
import subprocess
import sys
import tempfile
import textwrap

import pytest

BOARDS = [
    # 0: the usual card, frames as fast as they are asked for
    {"family": "lumora", "slot": 3, "description": "first", "video": {"frameIntervalUs": 0}},
    # 1: the CardBus card on a 60 Hz input
    {"family": "pellix", "slot": 5, "video": {"input": "ntsc", "frameIntervalUs": 0}},
    # 2: a card whose frames come slowly
    {"family": "lumora", "slot": 7, "video": {"frameIntervalUs": 400000}},
    # 3: a flat card that stopped mid-upgrade and runs its factory image
    {"family": "lumora", "slot": 8, "edition": "flat", "firmware": {"image": "factory"},
     "video": {"frameIntervalUs": 0}},
    # 4: a card whose next grabbed frame fails
    {"family": "lumora", "slot": 6, "video": {"frameIntervalUs": 0}, "faults": {"dmaStatus": {"frames": 1}}},
    # 5, 6: cards whose every grabbed frame fails, on each family
    {"family": "lumora", "slot": 9, "video": {"frameIntervalUs": 20000},
     "faults": {"dmaStatus": {"frames": 1000000}}},
    {"family": "pellix", "slot": 10, "video": {"frameIntervalUs": 20000},
     "faults": {"grabError": {"code": 29, "frames": 1000000}}},
]

_ROOT = tempfile.mkdtemp(prefix="kordal-py-")


def _private_environment() -> None:
    for name in ("run", "home", "config", "state", "simstate"):
        os.makedirs(os.path.join(_ROOT, name), mode=0o700)
    os.environ.update({
        "XDG_RUNTIME_DIR": os.path.join(_ROOT, "run"),
        "HOME": os.path.join(_ROOT, "home"),
        "XDG_CONFIG_HOME": os.path.join(_ROOT, "config"),
        "XDG_STATE_HOME": os.path.join(_ROOT, "state"),
        "KORDAL_SIM_STATE_DIR": os.path.join(_ROOT, "simstate"),
    })
    config = os.path.join(_ROOT, "boards.json")
    with open(config, "w", encoding="utf-8") as f:
        json.dump({"boards": BOARDS}, f)
    os.environ["KORDAL_SIM_CONFIG"] = config


_private_environment()


def run_python(code: str, sim_config: str, timeout: float = 60) -> subprocess.CompletedProcess:
    """Runs ``code`` in a fresh interpreter that sees the simulated boards of ``sim_config``
    (a file, or a list of boards written to one)."""
    if not isinstance(sim_config, str):
        fd, path = tempfile.mkstemp(suffix=".json", dir=_ROOT)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump({"boards": sim_config}, f)
        sim_config = path
    state = tempfile.mkdtemp(dir=_ROOT)  # a process of its own saves its cards apart
    env = dict(os.environ, KORDAL_SIM_CONFIG=sim_config, KORDAL_SIM_STATE_DIR=state)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env, capture_output=True,
                          text=True, timeout=timeout)


@pytest.fixture
def lumora():
    import kordal
    with kordal.open(slot=3) as board:
        yield board


@pytest.fixture
def pellix():
    import kordal
    with kordal.open(slot=5) as board:
        yield board

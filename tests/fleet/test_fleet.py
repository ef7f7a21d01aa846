# SPDX-License-Identifier: LGPL-2.1-or-later
"""The fleet collection, run by Ansible itself over simulated machines on this one.

Each host of the inventory is local and has a simulated machine of its own (its own simulator
configuration and state folder, given to the utility through the task's environment)."""

import json
import os
import subprocess
import sys
import tarfile
import time
from pathlib import Path

import pytest

BIN = Path(os.environ["KORDAL_BIN_DIR"])
SOURCE = Path(os.environ["KORDAL_SOURCE_DIR"])
VERSION = os.environ["KORDAL_VERSION"]
OLD, NEW = "0.1.0.7", "0.1.0.8"  # the simulated card's firmware and the built-in package's

# Fast flash: a card upgrades in well under a second.
FAST = {"busyPolls": 0, "eraseUs": 0, "programUs": 0, "otherUs": 0, "resetMs": 10}


@pytest.fixture(scope="session")
def collections(tmp_path_factory):
    """The collection built from ansible/ and installed from its tarball, as users install it."""
    root = tmp_path_factory.mktemp("collections")
    subprocess.run(["ansible-galaxy", "collection", "build", str(SOURCE / "ansible"), "--output-path",
                    str(root)], check=True, capture_output=True)
    tarball = root / ("kordal-fleet-%s.tar.gz" % VERSION)
    assert tarball.exists()
    subprocess.run(["ansible-galaxy", "collection", "install", str(tarball), "-p", str(root / "installed")],
                   check=True, capture_output=True)
    return root / "installed"


class Fleet:
    def __init__(self, root, collections, hosts, faults=None, timing=None):
        self.root, self.collections, self.hosts = root, collections, hosts
        self.results = root / "results"
        self.results.mkdir()
        inventory = {"all": {"hosts": {}, "vars": {
            "ansible_connection": "local",
            "ansible_python_interpreter": "/usr/bin/python3",
            "upvantis_cli": str(BIN / "upvantis-cli"),
            "fleet_results_dir": str(self.results),
        }}}
        for host in hosts:
            folder = root / host
            (folder / "state").mkdir(parents=True)
            board = {"family": "lumora", "slot": 1, "firmware": {"revision": OLD},
                     "timing": dict((timing or {}).get(host, FAST)), "faults": (faults or {}).get(host, {})}
            (folder / "sim.json").write_text(json.dumps({"boards": [board]}))
            inventory["all"]["hosts"][host] = {"kordal_environment": self.env(host)}
        self.inventory = root / "inventory.json"
        self.inventory.write_text(json.dumps(inventory))

    def env(self, host):
        folder = self.root / host
        return {"KORDAL_SIM_CONFIG": str(folder / "sim.json"), "KORDAL_SIM_STATE_DIR": str(folder / "state")}

    def playbook(self, *args, limit=None, extra=None):
        for old in self.results.glob("*.json"):
            old.unlink()
        argv = ["ansible-playbook", "-i", str(self.inventory), str(SOURCE / "ansible/playbooks/upgrade-fleet.yml")]
        if limit:
            argv += ["--limit", limit]
        if extra:
            argv += ["-e", json.dumps(extra)]
        env = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=str(self.collections), ANSIBLE_NOCOLOR="1",
                   ANSIBLE_HOST_KEY_CHECKING="False", ANSIBLE_RETRY_FILES_ENABLED="False",
                   ANSIBLE_LOCAL_TEMP=str(self.root / "ansible-tmp"))
        return subprocess.run(argv + list(args), env=env, capture_output=True, text=True, timeout=600)

    def result(self, host):
        path = self.results / (host + ".json")
        return json.loads(path.read_text()) if path.exists() else None

    def running(self, host):
        """The revision the host's simulated card runs, as kordal-sim reports it."""
        out = subprocess.run([str(BIN / "kordal-sim"), "list"], env=dict(os.environ, **self.env(host)),
                             capture_output=True, text=True, check=True).stdout
        for line in out.splitlines():
            if "running:" in line:
                return line.split("revision")[1].split(",")[0].strip()
        raise AssertionError(out)


def recap(run, host):
    """The PLAY RECAP counters of one host."""
    for line in run.stdout.splitlines():
        if line.startswith(host + " ") and "ok=" in line:
            return dict((k, int(v)) for k, v in (part.split("=") for part in line.split(":", 1)[1].split()))
    return None


# A read-back bit that flips makes verify fail on h3 (exit status 6). With batches of two,
# h1 and h2 upgrade, h3 fails beside h4, and h5's batch never starts.
def test_rolling_rollout_stops_after_a_failing_batch_and_reruns_change_nothing(tmp_path, collections):
    hosts = ["h1", "h2", "h3", "h4", "h5"]
    fleet = Fleet(tmp_path, collections, hosts, faults={"h3": {"flipReadBit": {"address": 0x400010, "bit": 3}}})
    run = fleet.playbook()
    assert run.returncode != 0, run.stdout
    for host in ("h1", "h2", "h4"):
        cards = fleet.result(host)["cards"]
        assert [(c["slot"], c["before"], c["after"], c["result"], c["status"]) for c in cards] == \
            [(1, OLD, NEW, "upgraded", 0)], (host, cards)
        assert fleet.running(host) == NEW
    bad = fleet.result("h3")
    assert bad["failed"]
    [card] = bad["cards"]
    assert (card["result"], card["status"], card["stage"]) == ("failed", 6, "verify"), card
    assert card["msg"]
    assert fleet.result("h5") is None, "the batch after a failing one started"
    assert fleet.running("h5") == OLD

    again = fleet.playbook(limit="h1,h2,h4")
    assert again.returncode == 0, again.stdout
    for host in ("h1", "h2", "h4"):
        # The recap counts the copy of the result too; the upgrade itself changed nothing.
        assert fleet.result(host)["changed"] is False, again.stdout
        assert fleet.result(host)["cards"][0]["result"] == "current"
        assert "changed: [%s]" % host not in again.stdout.split("TASK [Upgrade]")[1].split("TASK")[0]


def test_check_mode_reports_and_touches_nothing(tmp_path, collections):
    fleet = Fleet(tmp_path, collections, ["c1", "c2"])
    run = fleet.playbook("--check", "--diff")
    assert run.returncode == 0, run.stdout
    for host in ("c1", "c2"):
        result = fleet.result(host)
        assert result["would_upgrade"] == [{"slot": 1, "before": OLD, "after": NEW}]
        assert result["changed"]
        assert fleet.running(host) == OLD
        assert ("slot 1: " + OLD) in run.stdout and ("slot 1: " + NEW) in run.stdout


def test_a_damaged_package_fails_every_host_and_flashes_nothing(tmp_path, collections):
    fleet = Fleet(tmp_path, collections, ["d1", "d2"])
    damaged = tmp_path / "damaged.pkg"
    damaged.write_bytes(b"KORDAL firmware package, but not really" + bytes(64))
    run = fleet.playbook(extra={"firmware_package": str(damaged), "fleet_batch": 2})
    assert run.returncode != 0
    for host in ("d1", "d2"):
        assert fleet.running(host) == OLD
        assert recap(run, host)["failed"] == 1, run.stdout


def test_a_card_held_by_another_upgrade_fails_the_host_naming_the_holder(tmp_path, collections):
    slow = {"busyPolls": 0, "eraseUs": 20000, "programUs": 150, "otherUs": 0, "resetMs": 50}
    fleet = Fleet(tmp_path, collections, ["k1"], timing={"k1": slow})
    other = subprocess.Popen([str(BIN / "upvantis-cli"), "--yes", "--quiet"], env=dict(os.environ, **fleet.env("k1")),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        time.sleep(0.5)  # the other run has the card by now (its erase alone takes over a second)
        assert other.poll() is None, other.communicate()
        run = fleet.playbook()
        assert run.returncode != 0
        [card] = fleet.result("k1")["cards"]
        assert card["result"] == "failed" and card["status"] == 12, card
        assert str(other.pid) in card["msg"], card
    finally:
        out, err = other.communicate(timeout=120)
    assert other.returncode == 0, err
    assert fleet.running("k1") == NEW


def test_a_missing_utility_fails_with_a_clear_message(tmp_path, collections):
    fleet = Fleet(tmp_path, collections, ["m1"])
    run = fleet.playbook(extra={"upvantis_cli": str(tmp_path / "no-such-utility")})
    assert run.returncode != 0
    assert "was not found on this machine" in run.stdout
    assert "Traceback" not in run.stdout


def test_the_collection_carries_the_projects_version(collections):
    manifest = json.loads((collections / "ansible_collections/kordal/fleet/MANIFEST.json").read_text())
    assert manifest["collection_info"]["version"] == VERSION

# -*- coding: utf-8 -*-
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Runs the Upvantis terminal utility and reads its JSON; shared by the collection's modules.

The modules never flash, lock or check anything themselves: every decision about a card (its
state, whether it needs the package, who holds it) is the utility's, read from its JSON."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import shutil

# Exit statuses of upvantis-cli that mean the package itself is unusable: nothing was touched.
PACKAGE_STATUSES = (4, 14)
HELD_STATUS = 12


class UtilityError(Exception):
    def __init__(self, msg, status=None):
        super(UtilityError, self).__init__(msg)
        self.msg = msg
        self.status = status


def find_executable(module, executable):
    """The utility's full path; fails the module with a clear message when there is none."""
    if os.path.sep in executable:
        path = executable
    else:
        path = shutil.which(executable) or module.get_bin_path(executable)
    if not path or not os.path.exists(path):
        module.fail_json(msg="the upgrade utility %r was not found on this machine "
                             "(install the Upvantis package, or set 'executable')" % executable)
    if os.path.isdir(path) or not os.access(path, os.X_OK):
        module.fail_json(msg="the upgrade utility %r is not an executable program" % path)
    return path


def words(stdout, stderr):
    """The utility's own words for what happened: its last message on standard error."""
    for line in reversed((stderr or "").splitlines()):
        line = line.strip()
        if line:
            return line
    return ""


def run_json(module, argv):
    """Runs the utility; returns (status, parsed JSON or None, message)."""
    rc, out, err = module.run_command(argv, environ_update={"LC_ALL": "C"})
    data = None
    if out.strip():
        try:
            data = json.loads(out)
        except ValueError:
            data = None
    return rc, data, words(out, err)


def list_boards(module, executable, package=None):
    argv = [executable, "--list", "--json"]
    if package:
        argv += ["--package", package]
    rc, data, msg = run_json(module, argv)
    if data is None or rc != 0:
        raise UtilityError(msg or "upvantis-cli --list ended with status %d and no JSON" % rc, rc)
    return data


def failed_stage(run):
    """The name of the first stage that did not succeed, or None."""
    for stage in (run or {}).get("stages", []) or []:
        if stage.get("result", 0) != 0 or stage.get("failure", "none") not in ("none", None):
            return stage.get("name")
    return None

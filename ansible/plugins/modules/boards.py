#!/usr/bin/python
# -*- coding: utf-8 -*-
# SPDX-License-Identifier: LGPL-2.1-or-later

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: boards
short_description: Report the frame-grabber boards of a machine and their firmware
description:
  - Lists the machine's boards as C(upvantis-cli --list --json) reports them and returns them
    as the fact C(kordal_boards).
  - Read-only; never switches register access on a card that another process is upgrading,
    and always reports C(changed=false).
version_added: "1.0.0"
options:
  package:
    description:
      - A firmware package file on the managed machine to compare the cards with. Default the
        firmware the installed utility carries.
    type: path
  executable:
    description: The terminal upgrade utility to run.
    type: str
    default: upvantis-cli
notes:
  - Supports check mode; it changes nothing in either mode.
author:
  - KORDAL developers
"""

EXAMPLES = r"""
- name: Gather the boards
  kordal.fleet.boards:

- name: Show which cards need the package
  ansible.builtin.debug:
    msg: "{{ kordal_boards | selectattr('needs_upgrade') | map(attribute='slot') | list }}"
"""

RETURN = r"""
ansible_facts:
  description: The facts set.
  returned: always
  type: dict
  contains:
    kordal_boards:
      description: One entry per board, in enumeration order.
      type: list
      elements: dict
      contains:
        slot: {description: The board's slot number., type: int}
        family: {description: C(lumora) or C(pellix)., type: str}
        description: {description: The driver's description of the board., type: str}
        image: {description: The running image (C(Application), C(Factory)); Lumora cards only., type: str}
        revision: {description: The running firmware revision; Lumora cards only., type: str}
        edition: {description: The card's edition (C(regular), C(flat)); Lumora cards only., type: str}
        state: {description: What the utility says of the card (for example C(current), C(needed), or held by another upgrade)., type: str}
        needs_upgrade: {description: Whether the card needs the package., type: bool}
    kordal_package:
      description: The package compared with (C(revision), C(edition)).
      type: dict
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kordal.fleet.plugins.module_utils.upvantis import (
    UtilityError, find_executable, list_boards)


def board_fact(card):
    return {
        "slot": card.get("slot"),
        "family": card.get("board"),
        "description": card.get("description"),
        "image": card.get("image"),
        "revision": card.get("revision"),
        "edition": card.get("edition"),
        "state": card.get("state"),
        "needs_upgrade": bool(card.get("needsUpgrade", False)),
    }


def main():
    module = AnsibleModule(
        argument_spec=dict(
            package=dict(type="path"),
            executable=dict(type="str", default="upvantis-cli"),
        ),
        supports_check_mode=True,
    )
    executable = find_executable(module, module.params["executable"])
    try:
        data = list_boards(module, executable, module.params["package"])
    except UtilityError as e:
        module.fail_json(msg=e.msg, status=e.status)
    boards = [board_fact(card) for card in data.get("cards", [])]
    module.exit_json(changed=False,
                     ansible_facts={"kordal_boards": boards, "kordal_package": data.get("package", {})})


if __name__ == "__main__":
    main()

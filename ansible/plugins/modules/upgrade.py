#!/usr/bin/python
# -*- coding: utf-8 -*-
# SPDX-License-Identifier: LGPL-2.1-or-later

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: upgrade
short_description: Bring a machine's Lumora cards to the firmware of a package
description:
  - Upgrades the chosen Lumora cards of the managed machine with C(upvantis-cli), one card after
    the other, and reports each card's result.
  - Idempotent - a card that is current (its application region holds a valid image of the
    package's revision and the card runs it, as the utility judges) is not flashed, unless
    C(force) is set.
  - The module only runs the utility (C(--list --json), then C(--slot N --json --yes) for each
    card to upgrade) and reads its JSON; the flash, the card lock and the checks are the
    utility's.
  - The host fails, with every card's result still returned, when any chosen card was not
    upgraded - a wrong edition, a damaged package (nothing is touched then), a card held by
    another upgrade, a stage that failed, or a card that did not come back.
version_added: "1.0.0"
options:
  package:
    description:
      - A firmware package file on the managed machine (made by C(upvantis-fwpack --package)).
        Default the firmware the installed utility carries.
    type: path
  slots:
    description:
      - The slots of the cards to upgrade. Default every Lumora card of the package's edition.
    type: list
    elements: int
  force:
    description: Re-flash cards that are already current.
    type: bool
    default: false
  backup_dir:
    description:
      - Save each card's application region into this folder before it is erased, one file per
        slot (C(slot<N>-<revision>.rpd)). An existing file is never replaced.
    type: path
  executable:
    description: The terminal upgrade utility to run.
    type: str
    default: upvantis-cli
notes:
  - Check mode reports in C(would_upgrade) what would be flashed and touches nothing.
  - Diff mode shows the revision of each chosen card before and after.
author:
  - KORDAL developers
"""

EXAMPLES = r"""
- name: Every Lumora card runs the firmware the installed utility carries
  kordal.fleet.upgrade:

- name: Flash the cards in slots 1 and 2 from a package file, keeping backups
  kordal.fleet.upgrade:
    package: /srv/firmware/lumora-0.1.0.9.pkg
    slots: [1, 2]
    backup_dir: /var/backups/lumora
"""

RETURN = r"""
cards:
  description: One entry per chosen card.
  returned: always
  type: list
  elements: dict
  contains:
    slot: {description: The card's slot., type: int}
    before: {description: The revision the card ran before., type: str}
    after: {description: The revision the card runs now (or would run in check mode)., type: str}
    result: {description: C(upgraded), C(current), C(failed) or C(skipped)., type: str}
    status: {description: The utility's exit status for this card (null where it was not run)., type: int}
    stage: {description: The stage that failed (C(erase), C(program), C(verify), C(reset)) or null., type: str}
    msg: {description: The utility's words for what happened., type: str}
would_upgrade:
  description: In check mode, the cards that would be flashed, with their revisions.
  returned: check mode
  type: list
  elements: dict
package:
  description: The package's revision and edition.
  returned: when the package could be read
  type: dict
"""

import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kordal.fleet.plugins.module_utils.upvantis import (
    HELD_STATUS, PACKAGE_STATUSES, UtilityError, failed_stage, find_executable, list_boards, run_json)


def held(card):
    return bool(card.get("beingUpgradedBy")) or (card.get("state") or "").startswith("being upgraded")


def chosen_cards(module, data):
    """(cards to consider, entries for asked slots that hold no Lumora card)."""
    package = data.get("package", {})
    lumora = [c for c in data.get("cards", []) if c.get("board") == "lumora"]
    slots = module.params["slots"]
    if slots is None:
        # A card held by another upgrade cannot be read: it stays chosen, and its run says so.
        return [c for c in lumora if c.get("edition") == package.get("edition") or held(c)], []
    by_slot = dict((c.get("slot"), c) for c in lumora)
    cards, missing = [], []
    for slot in slots:
        if slot in by_slot:
            cards.append(by_slot[slot])
        else:
            missing.append({"slot": slot, "before": None, "after": None, "result": "failed", "status": 2,
                            "stage": None, "msg": "there is no Lumora card in slot %d" % slot})
    return cards, missing


def upgrade_card(module, executable, card, package):
    slot = card.get("slot")
    argv = [executable, "--slot", str(slot), "--json", "--yes", "--quiet"]
    if module.params["package"]:
        argv += ["--package", module.params["package"]]
    backup_dir = module.params["backup_dir"]
    if backup_dir:
        argv += ["--backup", os.path.join(backup_dir, "slot%d-%s.rpd" % (slot, card.get("revision")))]
    status, run, msg = run_json(module, argv)
    run = run or {}
    after = (run.get("afterReset") or {}).get("revision")
    entry = {"slot": slot, "before": card.get("revision"), "after": after or card.get("revision"),
             "status": status, "stage": failed_stage(run), "msg": msg or run.get("outcome", "")}
    entry["result"] = "upgraded" if status == 0 else "failed"
    if status == 0 and not entry["msg"]:
        entry["msg"] = "upgraded to %s" % after
    return entry


def main():
    module = AnsibleModule(
        argument_spec=dict(
            package=dict(type="path"),
            slots=dict(type="list", elements="int"),
            force=dict(type="bool", default=False),
            backup_dir=dict(type="path"),
            executable=dict(type="str", default="upvantis-cli"),
        ),
        supports_check_mode=True,
    )
    executable = find_executable(module, module.params["executable"])
    backup_dir = module.params["backup_dir"]
    if backup_dir and not module.check_mode and not os.path.isdir(backup_dir):
        module.fail_json(msg="the backup folder %s does not exist" % backup_dir, cards=[])
    try:
        data = list_boards(module, executable, module.params["package"])
    except UtilityError as e:
        what = "the package cannot be used; nothing was touched: " if e.status in PACKAGE_STATUSES else ""
        module.fail_json(msg=what + e.msg, status=e.status, cards=[])
    package = data.get("package", {})
    cards, results = chosen_cards(module, data)

    would = []
    for card in cards:
        needed = bool(card.get("needsUpgrade")) or module.params["force"]
        is_held = held(card)
        base = {"slot": card.get("slot"), "before": card.get("revision"), "status": None, "stage": None}
        if is_held and module.check_mode:
            results.append(dict(base, after=card.get("revision"), result="failed", status=HELD_STATUS,
                                msg="the card is %s" % (card.get("state") or "held by another upgrade")))
        elif is_held:
            # The utility refuses a held card itself and names the holder.
            results.append(upgrade_card(module, executable, card, package))
        elif card.get("edition") != package.get("edition"):
            results.append(dict(base, after=card.get("revision"), result="failed", status=3,
                                msg="the card is of the %s edition, the package of the %s edition" %
                                    (card.get("edition"), package.get("edition"))))
        elif not needed:
            results.append(dict(base, after=card.get("revision"), result="current", status=0,
                                msg="already current: %s" % card.get("state")))
        elif module.check_mode:
            would.append({"slot": card.get("slot"), "before": card.get("revision"),
                          "after": package.get("revision")})
            results.append(dict(base, after=package.get("revision"), result="skipped",
                                msg="check mode: would upgrade to %s" % package.get("revision")))
        else:
            results.append(upgrade_card(module, executable, card, package))
    results.sort(key=lambda r: r["slot"])

    changed = bool(would) if module.check_mode else any(r["result"] == "upgraded" for r in results)
    out = {"changed": changed, "cards": results, "package": package}
    if module.check_mode:
        out["would_upgrade"] = would
    if module._diff:
        out["diff"] = {
            "before": "".join("slot %s: %s\n" % (r["slot"], r["before"]) for r in results),
            "after": "".join("slot %s: %s\n" % (r["slot"], r["after"]) for r in results),
        }
    failed = [r for r in results if r["result"] == "failed"]
    if failed:
        out["msg"] = "; ".join("slot %s: %s" % (r["slot"], r["msg"]) for r in failed)
        module.fail_json(**out)
    if not results:
        out["msg"] = "no Lumora card of the %s edition on this machine" % package.get("edition")
    module.exit_json(**out)


if __name__ == "__main__":
    main()

# SPDX-License-Identifier: LGPL-2.1-or-later
"""One table of control x value outside its range, through every front end that sets controls:
kordal-ctl, the Python module and the GStreamer element refuse it alike, with the same range,
taken from the SDK's control query."""

import os
import subprocess

import pytest

import kordal

BIN = os.environ["KORDAL_BIN_DIR"]
CASES = [(c, v) for c in kordal.controls() for v in (c.minimum - 1, c.maximum + 1)]


def sdk_name(control):
    """The control's name as the SDK and the command line spell it (Python's has '_' for '-')."""
    return control.name.replace("_", "-")


def message(control, value):
    return "%s must be from %d to %d (got %d)" % (sdk_name(control), control.minimum, control.maximum, value)


@pytest.mark.parametrize("control,value", CASES, ids=["%s=%d" % (sdk_name(c), v) for c, v in CASES])
def test_out_of_range_is_refused_alike(control, value):
    ctl = subprocess.run([os.path.join(BIN, "kordal-ctl"), "set", sdk_name(control), "--", str(value)],
                         capture_output=True, text=True)
    assert (ctl.returncode, ctl.stdout, ctl.stderr) == (1, "", "kordal-ctl: %s\n" % message(control, value))

    with kordal.open() as board:
        attribute = control.name
        before = getattr(board, attribute)
        with pytest.raises(ValueError) as refused:
            setattr(board, attribute, value)
        assert str(refused.value) == message(control, value)
        assert getattr(board, attribute) == before


def test_the_elements_property_ranges_are_the_query_table():
    gi = pytest.importorskip("gi")
    gi.require_version("Gst", "1.0")
    from gi.repository import Gst

    Gst.init(None)
    source = Gst.ElementFactory.make("kordalsrc", None)
    if source is None:
        pytest.skip("the GStreamer plugin is not built")
    for control in kordal.controls():
        prop = source.find_property(sdk_name(control))
        assert prop is not None, control.name
        assert (prop.minimum, prop.maximum, prop.default_value) == \
            (control.minimum, control.maximum, control.default), control.name

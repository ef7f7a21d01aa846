# SPDX-License-Identifier: LGPL-2.1-or-later
"""What the simulated boards show: 100 % colour bars inside black borders, and a counter
band holding the frame number in the bottom eighth of the active area."""

import numpy as np

BORDER_LEFT, BORDER_RIGHT, BORDER_TOP, BORDER_BOTTOM = 32, 32, 16, 16
# Luma of the eight bars and what the SDK's converter makes of them (its truncated luma
# gain turns 235 into 254).
BAR_LUMA = [235, 210, 170, 145, 106, 81, 41, 126]
BAR_RGB = [(254, 254, 254), (253, 254, 0), (0, 254, 255), (0, 254, 0),
           (254, 0, 253), (253, 0, 0), (0, 0, 254), (127, 127, 127)]
BLACK_LUMA, BLACK_RGB = 16, (0, 0, 0)


def bar_centres(width: int) -> list[int]:
    active = width - BORDER_LEFT - BORDER_RIGHT
    return [BORDER_LEFT + (2 * i + 1) * active // 16 for i in range(8)]


def bar_row(height: int) -> int:
    """A row through the bars, above the counter band."""
    return BORDER_TOP + (height - BORDER_TOP - BORDER_BOTTOM) // 3


def band_top(height: int) -> int:
    """The first row of the counter band."""
    active_h = height - BORDER_TOP - BORDER_BOTTOM
    return BORDER_TOP + active_h - active_h // 8


def frame_number(gray: np.ndarray) -> int:
    """The 32-bit counter of a luma picture, most significant cell first."""
    height, width = gray.shape
    active_w = width - BORDER_LEFT - BORDER_RIGHT
    active_h = height - BORDER_TOP - BORDER_BOTTOM
    row = BORDER_TOP + active_h - active_h // 16
    number = 0
    for cell in range(32):
        x = BORDER_LEFT + (2 * cell + 1) * active_w // 64
        number = number << 1 | int(gray[row, x] > 180)
    return number

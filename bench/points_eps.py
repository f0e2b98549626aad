#!/usr/bin/python3
"""Writes an EPS figure of matplotlib (Debian's python3-matplotlib, hence /usr/bin/python3):
COUNT random points drawn as round markers on one page, each marker a filled and stroked
circle of its own. COUNT 200000 gives some 220 MB of page content.

Usage: bench/points_eps.py COUNT OUT.eps
"""
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

count, out = int(sys.argv[1]), sys.argv[2]
rng = np.random.default_rng(1)
plt.plot(rng.random(count), rng.random(count), "o", markersize=2)
plt.savefig(out)

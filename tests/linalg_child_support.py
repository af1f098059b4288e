"""What the linear algebra checks that run in a fresh interpreter share: numpy on one
BLAS thread (set before numpy loads its library), the engine started on four threads,
and the comparison of eigen- or singular vectors up to their signs."""
import os

os.environ["OPENBLAS_NUM_THREADS"] = "1"

import numpy as np  # noqa: E402

import _corvalithcpp as cv  # noqa: E402


def start_engine_on_four_threads():
    cv.pyobjs_init()
    cv.cr_init(["-workerNum", "4"])


def arr(value):
    return np.asarray(value.to_numpy(), dtype=float)


def aligned(got, expected):
    """The largest difference of the columns of `got` from `expected` once their signs
    are made to agree."""
    return np.abs(got * np.sign(np.sum(got * expected, axis=0)) - expected).max()

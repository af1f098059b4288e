"""The linear-algebra builtins against numpy on small random matrices: products,
inverses, solving, determinants, least squares and the decompositions agree to 1e-9
relative (decompositions up to the sign of each vector), and singular or
ill-shaped input is refused."""
import os

import numpy as np
import pytest

import _corvalithcpp as cv
from conftest import run_python

RTOL = 1e-9


@pytest.fixture(autouse=True)
def runtime():
    cv.cr_init([])
    cv.pyobjs_init()


@pytest.fixture(scope="module")
def rng():
    return np.random.default_rng(23)


def arr(value):
    return np.asarray(value.to_numpy(), dtype=float)


def close(got, expected, rtol=RTOL):
    np.testing.assert_allclose(got, expected, rtol=rtol, atol=rtol * np.abs(expected).max())


def same_up_to_sign(got, expected):
    """Columns equal up to a sign each (eigen- and singular vectors)."""
    signs = np.sign(np.sum(got * expected, axis=0))
    close(got * signs, expected)


@pytest.mark.parametrize("shape", [(7, 5, 3), (1, 4, 6), (30, 30, 30)])
def test_products_match_numpy(rng, shape):
    m, k, n = shape
    a, b = rng.normal(size=(m, k)), rng.normal(size=(k, n))
    close(arr(cv._dot(a, b)), a @ b)
    v = rng.normal(size=k)
    close(arr(cv._dot(a, v)), a @ v)
    close(arr(cv._gram(a)), a.T @ a)


def test_inverse_solve_and_determinant_match_numpy(rng):
    a = rng.normal(size=(40, 40))
    close(arr(cv._inverse(a)), np.linalg.inv(a))
    b = rng.normal(size=(40, 3))
    close(arr(cv._solve(a, b)), np.linalg.solve(a, b))
    assert cv._det(a).to_python() == pytest.approx(np.linalg.det(a), rel=RTOL)
    with pytest.raises(Exception, match="singular"):
        cv._inverse(np.array([[1.0, 2.0], [2.0, 4.0]]))
    with pytest.raises(Exception, match="singular"):
        cv._solve(np.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0], [7.0, 8.0, 9.0]]), np.ones(3))
    assert cv._det(np.array([[1.0, 2.0], [2.0, 4.0]])).to_python() == 0


@pytest.mark.parametrize("n", [150, 333, 701])
def test_factorizations_large_enough_for_the_blas_team(rng, n):
    """Orders whose LU and Cholesky are shared out over the engine's threads (odd sizes
    included, Cholesky's split up to three levels deep) give the inverse, solutions and
    factor to 1e-10, and singularity or indefiniteness met deep in the factorization,
    in a middle or the last block, is refused, as is asymmetry. Checked by products
    rather than against numpy's factorizations: with its threads, on a busy machine,
    those take seconds."""
    a = rng.normal(size=(n, n))
    inv = arr(cv._inverse(a))
    assert np.abs(a @ inv - np.eye(n)).max() < 1e-10
    b = rng.normal(size=(n, 4))
    for rhs in (b, b[:, 0]):
        x = arr(cv._solve(a, rhs))
        assert x.shape == rhs.shape
        assert np.abs(a @ x - rhs).max() < 1e-10 * np.abs(rhs).max()
    close(arr(cv._solve(a, b)), inv @ b, rtol=1e-10)
    spd = a @ a.T + n * np.eye(n)
    lower = arr(cv._cholesky(spd))
    assert np.array_equal(lower, np.tril(lower)) and (np.diag(lower) > 0).all()
    close(lower @ lower.T, spd, rtol=1e-12)

    # A column of zeros stays exactly zero through every update, so its pivot vanishes
    # exactly, however the factorization orders its arithmetic.
    singular = a.copy()
    singular[:, n - 5] = 0.0
    with pytest.raises(Exception, match="singular"):
        cv._inverse(singular)
    with pytest.raises(Exception, match="singular"):
        cv._solve(singular, b)
    assert cv._det(singular).to_python() == 0
    for at in (n // 2 + 7, n - 2):
        indefinite = spd.copy()
        indefinite[at, at] = -1.0
        with pytest.raises(Exception, match="not symmetric positive definite"):
            cv._cholesky(indefinite)
    # One element off its mirror, in the last block of columns or the first, whichever
    # thread checks it.
    for row, col in ((n - 70, n - 1), (2, n // 2)):
        skewed = spd.copy()
        skewed[row, col] += 1.0
        with pytest.raises(Exception, match="not symmetric positive definite"):
            cv._cholesky(skewed)


def test_least_squares_matches_numpy(rng):
    x = rng.normal(size=(300, 12))
    y = x @ rng.normal(size=12) + rng.normal(size=300)
    beta = arr(cv._global_exec("ols(y, x, false)", {"x": x, "y": y}))
    close(beta, np.linalg.lstsq(x, y, rcond=None)[0])
    with_intercept = arr(cv._global_exec("ols(y, x)", {"x": x, "y": y}))
    design = np.column_stack([np.ones(300), x])
    close(with_intercept, np.linalg.lstsq(design, y, rcond=None)[0])
    w = rng.uniform(0.5, 2, size=300)
    weighted = arr(cv._global_exec("wls(y, x, w)", {"x": x, "y": y, "w": w}))
    close(weighted, np.linalg.lstsq(design * np.sqrt(w)[:, None], y * np.sqrt(w), rcond=None)[0])
    collinear = np.column_stack([x[:, 0], 2 * x[:, 0]])
    with pytest.raises(Exception, match="collinear"):
        cv._global_exec("ols(y, x)", {"x": collinear, "y": y})


def test_least_squares_over_many_blocks_of_columns(rng):
    """70 regressors are factored in several blocks: coefficients and standard errors
    match numpy, and a column that depends on others past the first block is refused."""
    x = rng.normal(size=(400, 70))
    y = x @ rng.normal(size=70) + rng.normal(size=400)
    fit = cv._global_exec("ols(y, x, false, 1)", {"x": x, "y": y}).to_dict()
    coef = fit["Coefficient"].to_pandas()
    beta = np.linalg.lstsq(x, y, rcond=None)[0]
    close(coef["beta"].to_numpy(), beta)
    mse = np.sum((y - x @ beta) ** 2) / (400 - 70)
    close(coef["stdError"].to_numpy(), np.sqrt(mse * np.diag(np.linalg.inv(x.T @ x))))
    dependent = x.copy()
    dependent[:, 50] = dependent[:, 3] - 2 * dependent[:, 40]
    with pytest.raises(Exception, match="collinear"):
        cv._global_exec("ols(y, x, false)", {"x": dependent, "y": y})


def test_symmetry_is_checked_across_the_whole_matrix(rng):
    """A matrix larger than one tile of the symmetry check: symmetric input is
    factored as numpy does, one asymmetric element far from the diagonal is refused."""
    half = rng.normal(size=(150, 150))
    s = half @ half.T + 150 * np.eye(150)
    close(arr(cv._cholesky(s)), np.linalg.cholesky(s))
    eig = cv._eig(s).to_dict()
    close(eig["values"].to_numpy(), np.linalg.eigvalsh(s))
    skewed = s.copy()
    skewed[3, 140] += 1.0
    with pytest.raises(Exception, match="positive definite"):
        cv._cholesky(skewed)
    # Mirrored pairs that differ within the tolerance (relative to the largest element)
    # still count as symmetric, the lower triangle read; a little beyond it they do not.
    scale = np.abs(s).max()
    nearly = s.copy()
    nearly[140, 3] += 1e-12 * scale
    close(arr(cv._cholesky(nearly)), np.linalg.cholesky(nearly))
    nearly[140, 3] += 1e-9 * scale
    with pytest.raises(Exception, match="positive definite"):
        cv._cholesky(nearly)


def test_symmetric_decompositions_match_numpy(rng):
    half = rng.normal(size=(25, 25))
    s = half @ half.T + 25 * np.eye(25)
    eig = cv._eig(s).to_dict()
    values, vectors = np.linalg.eigh(s)
    close(eig["values"].to_numpy(), values)
    same_up_to_sign(arr(eig["vectors"]), vectors)
    close(arr(cv._cholesky(s)), np.linalg.cholesky(s))
    close(arr(cv._cholesky(s, False)), np.linalg.cholesky(s).T)
    with pytest.raises(Exception, match="positive definite"):
        cv._cholesky(np.array([[1.0, 2.0], [2.0, 1.0]]))


def test_qr_svd_lu_and_schur_rebuild_and_match_numpy(rng):
    a = rng.normal(size=(9, 5))
    q, r = (arr(x) for x in cv._qr(a, "economic"))
    nq, nr = np.linalg.qr(a)
    signs = np.sign(np.diag(r)) * np.sign(np.diag(nr))
    close(q * signs, nq)
    close(r * signs[:, None], nr)
    fq, fr = (arr(x) for x in cv._qr(a))
    assert fq.shape == (9, 9) and fr.shape == (9, 5)
    close(fq @ fr, a)
    u, s, vh = (arr(x) for x in cv._svd(a, False))
    nu, ns, nvh = np.linalg.svd(a, full_matrices=False)
    close(s, ns)
    same_up_to_sign(u, nu)
    same_up_to_sign(vh.T, nvh.T)
    close(arr(cv._svd(a, True, False)), ns)
    square = rng.normal(size=(8, 8))
    p, lower, upper = (arr(x) for x in cv._lu(square))
    close(p @ lower @ upper, square)
    assert np.allclose(np.tril(lower, -1) + np.eye(8), lower) and np.allclose(np.triu(upper), upper)
    t, z = (arr(x) for x in cv._schur(square))
    close(z @ t @ z.T, square)
    close(z.T @ z, np.eye(8))
    assert np.allclose(np.tril(t, -2), 0)


def test_general_eigenvalues_and_refusals():
    n = np.array([[2.0, 1, 0], [1, 3, 1], [0, 0, 4]])
    eig = cv._eig(n).to_dict()
    values, vectors = np.asarray(eig["values"].to_numpy()), arr(eig["vectors"])
    close(np.sort(values), np.sort(np.linalg.eigvals(n).real))
    close(n @ vectors, vectors * values)
    with pytest.raises(Exception, match="complex"):
        cv._eig(np.array([[0.0, -1.0], [1.0, 0.0]]))


def test_blas_threads_follow_the_engine_workers_and_return_to_their_default():
    out = run_python("""
        import ctypes
        import _corvalithcpp as cv
        blas = ctypes.CDLL("libopenblas.so.0")  # the library the engine is linked with
        before = blas.openblas_get_num_threads()
        cv.pyobjs_init()
        cv.cr_init(["-workerNum", "1"])
        one = blas.openblas_get_num_threads()
        cv.cr_uninit()
        after = blas.openblas_get_num_threads()
        cv.cr_init(["-workerNum", "2"])
        two = blas.openblas_get_num_threads()
        cv.cr_uninit()
        cv.cr_init([])
        print(before, one, after, two, blas.openblas_get_num_threads())
    """)
    before, one, after, two, default = map(int, out.split())
    # Without -workerNum, BLAS keeps its own default (its environment's setting or the cores).
    assert (one, after, two, default) == (1, before, min(2, len(os.sched_getaffinity(0))), before)


@pytest.mark.parametrize("shape", [(9, 5), (5, 9), (7, 7), (1, 4), (4, 1)])
@pytest.mark.parametrize("full", [True, False])
def test_svd_factors_have_their_shapes_rebuild_the_matrix_and_are_orthonormal(rng, shape, full):
    a = rng.normal(size=shape)
    m, n = shape
    k = min(m, n)
    u, s, vh = (arr(x) for x in cv._svd(a, full))
    assert u.shape == ((m, m) if full else (m, k)) and vh.shape == ((n, n) if full else (k, n))
    close(u[:, :k] * s @ vh[:k], a)
    close(u.T @ u, np.eye(u.shape[1]))
    close(vh @ vh.T, np.eye(vh.shape[0]))
    close(s, np.linalg.svd(a, compute_uv=False))


def test_decompositions_on_a_cut_blas_team_match_numpy_and_give_the_team_back():
    """Sizes at which the symmetric eigen, singular value and QR decompositions run on
    part of BLAS's team (four threads here, numpy on one): eigen- and singular values
    agree to 1e-10, the vectors up to sign, and the team has its whole size again after
    each (four threads, or the machine's cores if fewer)."""
    out = run_python("""
        import ctypes, json
        from linalg_child_support import aligned, arr, cv, np, start_engine_on_four_threads
        blas = ctypes.CDLL("libopenblas.so.0")
        start_engine_on_four_threads()
        rng = np.random.default_rng(5)

        def orthogonal(n):
            return np.linalg.qr(rng.normal(size=(n, n)))[0]

        found = {"team": blas.openblas_get_num_threads()}
        q = orthogonal(900)
        sym = (q * np.arange(1.0, 901.0)) @ q.T
        sym = (sym + sym.T) / 2
        eig = cv._eig(sym).to_dict()
        values, vectors = np.linalg.eigh(sym)
        found["eig"] = [np.abs(eig["values"].to_numpy() - values).max() / 900,
                        aligned(arr(eig["vectors"]), vectors), blas.openblas_get_num_threads()]
        a = (orthogonal(700) * np.arange(700.0, 0.0, -1.0)) @ orthogonal(700)
        u, s, vh = (arr(x) for x in cv._svd(a))
        nu, ns, nvh = np.linalg.svd(a)
        found["svd"] = [np.abs(s - ns).max() / 700, max(aligned(u, nu), aligned(vh.T, nvh.T)),
                        blas.openblas_get_num_threads()]
        a = rng.normal(size=(1100, 1100))
        fq, fr = (arr(x) for x in cv._qr(a))
        found["qr"] = [np.abs(fq @ fr - a).max() / np.abs(a).max(), np.abs(fq.T @ fq - np.eye(1100)).max(),
                       blas.openblas_get_num_threads()]
        print(json.dumps(found))
    """)
    import json
    found = json.loads(out)
    team = found.pop("team")
    assert team == min(4, len(os.sched_getaffinity(0)))
    for name, (values, vectors, threads) in found.items():
        assert values < 1e-10 and vectors < 1e-9 and threads == team, name


def test_shared_symmetric_eigen_with_deflation_and_independent_blocks():
    """The shared symmetric eigen-decomposition on the engine's four threads, where its
    merges deflate much (eigenvalues repeated in runs of a hundred, a matrix of rank
    five), where the problem falls apart into independent blocks, and above the size at
    which its reduction takes BLAS threads: eigenvalues agree with numpy to 1e-10
    (relative to the largest), the vectors are orthonormal and A V = V diag(values)."""
    out = run_python("""
        import json
        from linalg_child_support import arr, cv, np, start_engine_on_four_threads
        start_engine_on_four_threads()
        rng = np.random.default_rng(13)
        q = np.linalg.qr(rng.normal(size=(700, 700)))[0]
        repeated = (q * np.repeat(np.arange(1.0, 8.0), 100)) @ q.T
        g = rng.normal(size=(500, 5))
        half = rng.normal(size=(320, 320))
        blocks = np.zeros((640, 640))
        blocks[:320, :320], blocks[320:, 320:] = half + half.T, (half + half.T) / 3
        big = rng.normal(size=(1000, 1000))
        found = {}
        for name, s in [("repeated", (repeated + repeated.T) / 2), ("rank five", g @ g.T), ("blocks", blocks),
                        ("above the crossover", big + big.T)]:
            eig = cv._eig(s).to_dict()
            values, vectors = eig["values"].to_numpy(), arr(eig["vectors"])
            scale = np.abs(values).max()
            found[name] = [np.abs(values - np.linalg.eigvalsh(s)).max() / scale,
                           np.abs(vectors.T @ vectors - np.eye(len(s))).max(),
                           np.abs(s @ vectors - vectors * values).max() / scale]
        print(json.dumps(found))
    """)
    import json
    for name, (values, orthogonality, residual) in json.loads(out).items():
        assert values < 1e-10 and orthogonality < 1e-10 and residual < 1e-10, name


def test_decompositions_shared_over_the_engine_threads_match_numpy():
    """Sizes at which eig and svd run BLAS at one thread and share their steps over the
    engine's four threads: values agree with numpy to 1e-10 and the vectors up to sign,
    for a square and a taller matrix (full and thin U), and a symmetric matrix."""
    out = run_python("""
        import json
        from linalg_child_support import aligned, arr, cv, np, start_engine_on_four_threads
        start_engine_on_four_threads()
        rng = np.random.default_rng(9)

        found = {}
        half = rng.normal(size=(450, 450))
        sym = (half + half.T) / 2
        eig = cv._eig(sym).to_dict()
        values, vectors = np.linalg.eigh(sym)
        found["eig"] = [np.abs(eig["values"].to_numpy() - values).max(), aligned(arr(eig["vectors"]), vectors)]
        for rows in (400, 520):
            a = rng.normal(size=(rows, 400))
            for full in (True, False):
                u, s, vh = (arr(x) for x in cv._svd(a, full))
                nu, ns, nvh = np.linalg.svd(a, full_matrices=full)
                assert u.shape == nu.shape and vh.shape == nvh.shape
                found[f"svd {rows} {full}"] = [np.abs(s - ns).max(), max(aligned(u, nu), aligned(vh.T, nvh.T))]
        print(json.dumps(found))
    """)
    import json
    for name, (values, vectors) in json.loads(out).items():
        assert values < 1e-10 and vectors < 1e-9, name

"""Cone programs (osqp, socp, scs, qclp) checked against the Clarabel interior-point
solver on the same random problems: optimal values and points agree."""
import numpy as np
import pytest
import scipy.sparse as sp

import clarabel
import _corvalithcpp as cv

E = cv._global_exec


@pytest.fixture(autouse=True)
def runtime():
    cv.pyobjs_init()
    cv.cr_init([])


def reference(P, q, A, b, zero, nonneg, socs):
    """Clarabel on min x'Px/2 + q'x, A x + s = b, s in {0}^zero x R+^nonneg x SOCs."""
    cones = []
    if zero:
        cones.append(clarabel.ZeroConeT(zero))
    if nonneg:
        cones.append(clarabel.NonnegativeConeT(nonneg))
    cones += [clarabel.SecondOrderConeT(k) for k in socs]
    settings = clarabel.DefaultSettings()
    settings.verbose = False
    settings.tol_gap_abs = settings.tol_gap_rel = settings.tol_feas = 1e-10
    n = len(q)
    solver = clarabel.DefaultSolver(sp.csc_matrix(np.triu(P) if P is not None else np.zeros((n, n))), q,
                                    sp.csc_matrix(A), b, cones, settings)
    sol = solver.solve()
    assert str(sol.status) == "Solved"
    return np.array(sol.x), sol.obj_val


def check(result, x, f, rtol=1e-6):
    assert result["status"].to_python() == 0, result["message"].to_python()
    assert result["fopt"].to_python() == pytest.approx(f, rel=rtol, abs=1e-7)
    np.testing.assert_allclose(np.asarray(result["xopt"].to_numpy()), x, rtol=1e-4, atol=1e-5)


def random_socp(seed, n=6, nonneg=5, socs=(3, 4), equalities=2):
    """A strictly feasible, bounded problem: x0 and s0 inside, c from an interior dual point."""
    rng = np.random.default_rng(seed)
    m = nonneg + sum(socs)
    G = rng.normal(size=(m, n))
    A = rng.normal(size=(equalities, n))
    x0 = rng.normal(size=n)

    def interior():
        v = rng.random(m) + 0.1
        at = nonneg
        for k in socs:
            v[at] = np.linalg.norm(v[at + 1:at + k]) + 0.5
            at += k
        return v

    s0, z0 = interior(), interior()
    h = G @ x0 + s0
    b = A @ x0
    c = -(G.T @ z0) - A.T @ rng.normal(size=equalities)
    return c, G, h, A, b, nonneg, list(socs)


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_socp_agrees_with_clarabel(seed):
    c, G, h, A, b, nonneg, socs = random_socp(seed)
    x, f = reference(None, c, np.vstack([A, G]), np.concatenate([b, h]), len(b), nonneg, socs)
    got = E("socp(c, G, h, l, q, A, b)", {"c": c, "G": G, "h": h, "l": nonneg, "q": np.array(socs), "A": A, "b": b})
    check(got, x, f)


@pytest.mark.parametrize("seed", [4, 5])
def test_scs_form_with_a_quadratic_objective_agrees_with_clarabel(seed):
    c, G, h, A, b, nonneg, socs = random_socp(seed)
    rng = np.random.default_rng(seed)
    M = rng.normal(size=(len(c), len(c)))
    P = M @ M.T
    all_rows, rhs = np.vstack([A, G]), np.concatenate([b, h])
    x, f = reference(P, c, all_rows, rhs, len(b), nonneg, socs)
    got = E("scs(c, A, b, z, l, q, P)", {"c": c, "A": all_rows, "b": rhs, "z": len(b), "l": nonneg,
                                         "q": np.array(socs), "P": P})
    check(got, x, f)


@pytest.mark.parametrize("seed", [6, 7, 8])
def test_osqp_form_agrees_with_clarabel(seed):
    rng = np.random.default_rng(seed)
    n, m = 8, 10
    M = rng.normal(size=(n, n))
    P = M @ M.T + 0.1 * np.eye(n)
    q = rng.normal(size=n)
    A = rng.normal(size=(m, n))
    l, u = -rng.random(m), rng.random(m)
    l[0] = u[0] = 0.25                # an equality
    l[1], u[2] = -np.inf, np.inf      # one-sided rows
    x, f = reference(P, q, np.vstack([A[:1], A[[i for i in range(1, m) if np.isfinite(u[i])]],
                                      -A[[i for i in range(1, m) if np.isfinite(l[i])]]]),
                     np.concatenate([u[:1], [u[i] for i in range(1, m) if np.isfinite(u[i])],
                                     [-l[i] for i in range(1, m) if np.isfinite(l[i])]]),
                     1, sum(np.isfinite(u[1:])) + sum(np.isfinite(l[1:])), [])
    lv, uv = np.where(np.isinf(l), np.nan, l), np.where(np.isinf(u), np.nan, u)
    got = E("osqp(q, P, A, l, u)", {"q": q, "P": P, "A": A, "l": lv, "u": uv})
    check(got, x, f)


def test_qclp_keeps_the_risk_budget_like_clarabel():
    # the most expected return under a variance budget, fully invested, long only
    rng = np.random.default_rng(9)
    n = 5
    M = rng.normal(size=(n, n)) * 0.1
    V = M @ M.T + 0.01 * np.eye(n)
    mu = rng.random(n) * 0.1
    budget = 0.02
    L = np.linalg.cholesky(V)
    # ||L'x|| <= sqrt(budget): s = (sqrt(budget), L'x) in SOC(n + 1)
    A = np.vstack([np.ones((1, n)), -np.eye(n), np.zeros((1, n)), -L.T])
    b = np.concatenate([[1.0], np.zeros(n), [np.sqrt(budget)], np.zeros(n)])
    x, f = reference(None, -mu, A, b, 1, n, [n + 1])
    got = E("qclp(-mu, V, budget, NULL, NULL, ones, 1.0, 0.0)", {"mu": mu, "V": V, "budget": budget,
                                                                    "ones": np.ones((1, n))})
    check(got, x, f)
    xopt = np.asarray(got["xopt"].to_numpy())
    assert xopt @ V @ xopt <= budget * (1 + 1e-6)


# script, status
STATUSES = [
    ("socp([1.0], matrix([-1.0, 1.0]), [-1.0, 0.0])", 2),            # x >= 1 and x <= 0
    ("socp([-1.0], matrix([-1.0]), [0.0])", 3),                      # min -x, x >= 0
    ("osqp([1.0, 1.0], NULL, [1.0, 1.0], [2.0], [1.0])", None),       # l > u is refused
    ("osqp([1.0, -1.0], matrix([1.0, 0.0], [0.0, 1.0]))", 0),         # no constraints
]


@pytest.mark.parametrize("script,status", STATUSES)
def test_infeasible_and_unbounded_problems_are_reported(script, status):
    if status is None:
        with pytest.raises(RuntimeError, match="exceeds its upper bound"):
            E(script)
        return
    result = E(script)
    assert result["status"].to_python() == status
    if status:
        assert np.isnan(result["fopt"].to_python() or np.nan)


@pytest.mark.parametrize("script,message", [
    ("socp([1.0, 2.0], matrix([1.0], [1.0]), [1.0], 0, [2])", "must add up to the rows"),
    ("socp([1.0], matrix([1.0]))", "G and h must be given together"),
    ("osqp([1.0, 2.0], matrix([1.0, 2.0], [3.0, 4.0]))", "symmetric"),
    ("osqp([1.0, 2.0], matrix([1.0, 0.0], [0.0, -1.0]))", "positive semidefinite"),
    ("qclp([1.0], matrix([1.0]), -1.0)", "k must be nonnegative"),
    ("scs([1.0], matrix([1.0]), [1.0], 2)", "z must be a count of rows"),
])
def test_conic_builtins_refuse_bad_arguments(script, message):
    with pytest.raises(RuntimeError, match=message):
        E(script)

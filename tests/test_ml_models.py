"""Models fitted by the machine-learning builtins on pandas data: a model is a plain
dictionary that converts to Python, predict runs through the module's function
objects, and saveModel / loadModel keep it in a file."""
import numpy as np
import pandas as pd
import pytest

import _corvalithcpp as cv

E = cv._global_exec


@pytest.fixture(autouse=True)
def runtime():
    cv.cr_init([])
    cv.pyobjs_init()


@pytest.fixture(scope="module")
def frame():
    rng = np.random.default_rng(5)
    df = pd.DataFrame({"a": rng.normal(size=300), "b": rng.normal(size=300)})
    df["y"] = (df.a + 0.5 * df.b + rng.normal(0, 0.5, 300) > 0).astype(np.int32)
    return df


def newton_logistic(x, y):
    """The unpenalized maximum-likelihood fit, intercept first."""
    design = np.column_stack([np.ones(len(y)), x])
    beta = np.zeros(design.shape[1])
    for _ in range(50):
        p = 1 / (1 + np.exp(-design @ beta))
        beta += np.linalg.solve(design.T @ (design * (p * (1 - p))[:, None]), design.T @ (y - p))
    return beta


def test_logistic_model_is_a_dictionary_and_predicts_through_the_module(frame):
    model = E("logisticRegression(t, `y, `a`b, true, 0)", {"t": frame})
    as_python = model.to_dict()
    assert as_python["modelName"] == "logisticRegression"
    beta = newton_logistic(frame[["a", "b"]].to_numpy(), frame.y.to_numpy())
    np.testing.assert_allclose(as_python["coefficients"].to_numpy(), beta, rtol=1e-8)
    predicted = np.asarray(cv._predict(model, frame[["b", "a"]]).to_numpy())  # columns picked by name
    expected = (np.column_stack([np.ones(len(frame)), frame[["a", "b"]]]) @ beta >= 0).astype(int)
    assert (predicted == expected).all()


def test_saved_model_loads_and_predicts_the_same(frame, tmp_path):
    path = str(tmp_path / "kmeans.model")
    model = E("kmeans(t[`a`b], 3, 300, 17)", {"t": frame})
    assert cv._saveModel(model, path)
    loaded = cv._loadModel(path)
    first = np.asarray(cv._predict(model, frame[["a", "b"]]).to_numpy())
    assert (np.asarray(cv._predict(loaded, frame[["a", "b"]]).to_numpy()) == first).all()
    assert (first == loaded.to_dict()["labels"].to_numpy()).all()

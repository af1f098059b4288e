"""tensor: the module hands a tensor back as an Unknown value that prints, the engine
answers its shape and elements, and serialization refuses it."""
import numpy as np
import pytest

import _corvalithcpp as cv

E = cv._global_exec


@pytest.fixture(autouse=True)
def runtime():
    cv.pyobjs_init()
    cv.cr_init([])


def test_tensor_is_an_unknown_value_that_prints():
    t = E("tensor((matrix(1 2, 3 4), matrix(5 6, 7.5 8)))")
    assert type(t).__name__ == "Unknown"
    assert str(t) == "[[[1,3],\n  [2,4]],\n\n [[5,7.5],\n  [6,8]]]"
    assert "[[[1,3]" in repr(t)
    np.testing.assert_array_equal(E("shape(t)", {"t": t}).to_numpy(), [2, 2, 2])
    assert str(E("typestr(t)", {"t": t})) == "DOUBLE TENSOR"
    np.testing.assert_array_equal(E("flatten(t)", {"t": t}).to_numpy(), [1, 3, 2, 4, 5, 7.5, 6, 8])


def test_tensor_refuses_ragged_input_and_serialization():
    with pytest.raises(Exception, match="element 1 has shape"):
        E("tensor((1 2, 3 4 5))")
    with pytest.raises(Exception, match="A tensor has no encoding"):
        cv.dumps(E("tensor(1 2 3)"))

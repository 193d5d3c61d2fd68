"""The estimators through the real engine, with small fits (the quick preset, few generations)."""

import _thread
import inspect
import os
import pickle
import subprocess
import sys
import threading

import numpy as np
import pandas as pd
import pytest
import sympy
from sklearn.datasets import load_breast_cancer, load_iris
from sklearn.model_selection import GridSearchCV, cross_val_score, train_test_split
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

from tessavar import SymbolicClassifier, SymbolicRegressor
from tessavar.estimators import FRONT_COLUMNS

# Small fits; functions of their own, so that the presets can change without changing them.
FAST = dict(
    preset="quick", functions="add,sub,mul,div", population=256, generations=16, boost_rounds=3,
    seed=3,
)


def product_rows(n=200, seed=0, noise=0.0):
    """y = 3 * mass * speed + 1 on a DataFrame with named columns."""
    rng = np.random.default_rng(seed)
    X = pd.DataFrame(rng.uniform(1.0, 3.0, size=(n, 2)), columns=["mass", "speed"])
    y = pd.Series(3.0 * X["mass"] * X["speed"] + 1.0 + rng.normal(0, noise, n), name="energy")
    return X, y


def test_parameters_are_those_of_the_issue_with_their_defaults():
    expected = dict(
        preset="balanced",
        functions=None,
        population=None,
        generations=None,
        boost_rounds=None,
        max_size=None,
        holdout=None,
        metric=None,
        seed=None,
        threads=None,
        time_limit=None,
    )
    for estimator in (SymbolicRegressor, SymbolicClassifier):
        assert list(inspect.signature(estimator).parameters) == list(expected)
        assert estimator().get_params() == expected


def test_dataframe_names_reach_the_formula_front_and_sympy():
    X, y = product_rows()
    model = SymbolicRegressor(**FAST).fit(X, y)
    assert list(model.feature_names_in_) == ["mass", "speed"]
    assert model.n_features_in_ == 2
    assert "mass" in model.formula_ and "speed" in model.formula_
    assert model.score(X, y) > 0.99

    expression = model.sympy()
    assert {str(s) for s in expression.free_symbols} == {"mass", "speed"}
    formula = sympy.lambdify(sorted(expression.free_symbols, key=str), expression, "numpy")
    np.testing.assert_allclose(formula(X["mass"], X["speed"]), model.predict(X), rtol=1e-5)

    front = model.front_
    assert list(front.columns) == list(FRONT_COLUMNS)
    assert front["size"].is_monotonic_increasing
    assert front["chosen"].sum() == 1
    assert all(isinstance(line, str) for line in model.log_) and model.log_


def test_same_seed_repeats_the_formula():
    X, y = product_rows()
    first = SymbolicRegressor(**FAST).fit(X, y)
    second = SymbolicRegressor(**FAST).fit(X, y)
    assert first.formula_ == second.formula_
    assert np.array_equal(first.predict(X), second.predict(X))


def test_unpickled_model_predicts_identically_in_another_process(tmp_path):
    X, y = product_rows()
    model = SymbolicRegressor(**FAST).fit(X.to_numpy(), y.to_numpy())
    rows = np.random.default_rng(7).uniform(0.0, 4.0, size=(50, 2))
    (tmp_path / "model.pkl").write_bytes(pickle.dumps(model))
    np.save(tmp_path / "rows.npy", rows)

    again = pickle.loads(pickle.dumps(model))
    assert again.formula_ == model.formula_
    assert np.array_equal(again.predict(rows), model.predict(rows))

    script = (
        "import pickle, sys, numpy as np; d = sys.argv[1]; "
        "m = pickle.load(open(d + '/model.pkl', 'rb')); "
        "np.save(d + '/out.npy', m.predict(np.load(d + '/rows.npy')))"
    )
    subprocess.run([sys.executable, "-c", script, str(tmp_path)], check=True, env=os.environ)
    assert np.array_equal(np.load(tmp_path / "out.npy"), model.predict(rows))


def test_pipeline_cross_validation_and_grid_search():
    X, y = product_rows()
    pipeline = make_pipeline(StandardScaler(), SymbolicRegressor(**FAST))
    scores = cross_val_score(pipeline, X, y, cv=3)
    assert scores.shape == (3,) and scores.min() > 0.9

    search = GridSearchCV(SymbolicRegressor(**FAST), {"max_size": [8, 16]}, cv=2).fit(X, y)
    assert search.best_params_["max_size"] in (8, 16)
    assert search.best_estimator_.score(X, y) > 0.9


def test_classifier_on_breast_cancer_maps_labels_in_and_out():
    X, y = load_breast_cancer(return_X_y=True)
    X_train, X_test, y_train, y_test = train_test_split(X, y, random_state=0, stratify=y)
    settings = dict(preset="quick", seed=2)
    numeric = SymbolicClassifier(**settings).fit(X_train, y_train)
    assert list(numeric.classes_) == [0, 1]
    assert numeric.score(X_test, y_test) > 0.9
    proba = numeric.predict_proba(X_test)
    assert proba.shape == (len(X_test), 2)
    assert proba.min() >= 0.0 and proba.max() <= 1.0
    np.testing.assert_allclose(proba.sum(axis=1), 1.0)

    # The same classes under other labels (in the same order) give the same model.
    names = np.array(["malignant", "sound"])
    named = SymbolicClassifier(**settings).fit(X_train, names[y_train])
    assert list(named.classes_) == list(names)
    assert named.formula_ == numeric.formula_
    assert np.array_equal(named.predict(X_test), names[numeric.predict(X_test)])


def test_classifier_with_three_classes():
    X, y = load_iris(return_X_y=True)
    labels = np.array(["setosa", "versicolor", "virginica"])[y]
    model = SymbolicClassifier(preset="quick", seed=1).fit(X, labels)
    assert list(model.classes_) == ["setosa", "versicolor", "virginica"]
    proba = model.predict_proba(X)
    assert proba.shape == (150, 3)
    np.testing.assert_allclose(proba.sum(axis=1), 1.0)
    assert model.score(X, labels) > 0.9
    assert len(model.sympy()) == 3


def test_a_second_fit_in_another_thread_waits_its_turn():
    X, y = product_rows()
    reference = SymbolicRegressor(**FAST).fit(X, y)
    models = [SymbolicRegressor(**FAST) for _ in range(2)]
    threads = [threading.Thread(target=m.fit, args=(X, y)) for m in models]
    for t in threads:
        t.start()
    # The fits release the interpreter: this thread keeps running Python meanwhile.
    spins = 0
    while any(t.is_alive() for t in threads):
        spins += 1
    for t in threads:
        t.join()
    assert spins > 1000
    for m in models:
        assert m.formula_ == reference.formula_
        assert np.array_equal(m.predict(X), reference.predict(X))


def test_ctrl_c_stops_the_fit_and_the_next_fit_is_unaffected():
    X, y = product_rows()
    reference = SymbolicRegressor(**FAST).fit(X, y)
    # Minutes of work were it not stopped (the noise keeps the run from ending on an exact fit).
    endless = SymbolicRegressor(preset="thorough", generations=4096, boost_rounds=50, seed=1)
    timer = threading.Timer(1.0, _thread.interrupt_main)
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        endless.fit(*product_rows(noise=0.3))
    timer.join()
    assert not hasattr(endless, "model_")
    assert SymbolicRegressor(**FAST).fit(X, y).formula_ == reference.formula_


def test_time_limit_keeps_the_formula_found_so_far():
    X, y = product_rows(noise=0.3)
    model = SymbolicRegressor(preset="thorough", generations=4096, boost_rounds=50, seed=1,
                              time_limit=1.0).fit(X, y)
    assert np.isfinite(model.predict(X)).all()


@pytest.mark.parametrize(
    "parameters, message",
    [
        (dict(preset="fastest"), "fastest"),
        (dict(functions=["add", "frobnicate"]), "frobnicate"),
        (dict(generations=2), "generations"),
        (dict(metric="loudness"), "loudness"),
        (dict(holdout=60), "holdout"),
        (dict(seed=-1), "seed"),
        (dict(threads=1.5), "threads"),
        (dict(time_limit="soon"), "time_limit"),
        (dict(preset=None), "preset"),
    ],
)
def test_bad_parameters_are_a_value_error_naming_them(parameters, message):
    X, y = product_rows(n=20)
    with pytest.raises(ValueError, match=message):
        SymbolicRegressor(**{**FAST, **parameters}).fit(X, y)

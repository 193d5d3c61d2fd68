"""scikit-learn's own estimator checks, every one of them, on both estimators.

The fits are stochastic: a fixed seed makes them repeatable, as the checks of idempotence, of
pipelines and of pickling require. None is skipped or expected to fail."""

from sklearn.utils.estimator_checks import parametrize_with_checks

from tessavar import SymbolicClassifier, SymbolicRegressor

SMALL = dict(preset="quick", population=128, generations=8, boost_rounds=2, seed=1)


@parametrize_with_checks([SymbolicRegressor(**SMALL), SymbolicClassifier(**SMALL)])
def test_scikit_learn_conventions(estimator, check):
    check(estimator)

"""scikit-learn's own estimator checks on both estimators.

A fixed seed makes the stochastic fits repeatable, as the checks of idempotence and of
pickling require; the checks that cannot apply are named in the estimators' _xfail_checks
tag with the reason."""

from sklearn.utils.estimator_checks import parametrize_with_checks

from tessavar import SymbolicClassifier, SymbolicRegressor

SMALL = dict(preset="quick", population=128, generations=8, boost_rounds=2, seed=1)


@parametrize_with_checks([SymbolicRegressor(**SMALL), SymbolicClassifier(**SMALL)])
def test_scikit_learn_conventions(estimator, check):
    check(estimator)

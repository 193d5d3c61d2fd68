"""The Python estimators on the presets' targets, with five seeds each: make_friedman1 (test R^2)
and the breast-cancer data (test accuracy), on rows the fits never saw, with the time of each fit
and scikit-learn's gradient boosting beside them on the same splits.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_targets.py [--preset balanced]
"""

import argparse
import time

import numpy as np
from sklearn.datasets import load_breast_cancer, make_friedman1
from sklearn.ensemble import GradientBoostingClassifier, GradientBoostingRegressor
from sklearn.model_selection import train_test_split

from tessavar import SymbolicClassifier, SymbolicRegressor


def friedman1(seed):
    X, y = make_friedman1(n_samples=1000, noise=1.0, random_state=seed)
    return train_test_split(X, y, test_size=0.25, random_state=seed)


def breast_cancer(seed):
    X, y = load_breast_cancer(return_X_y=True)
    return train_test_split(X, y, test_size=0.25, random_state=seed, stratify=y)


CASES = [
    ("friedman1", friedman1, SymbolicRegressor, GradientBoostingRegressor, "test R^2", 0.90),
    ("breast-cancer", breast_cancer, SymbolicClassifier, GradientBoostingClassifier,
     "test accuracy", 0.95),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--preset", default="balanced")
    parser.add_argument("--seeds", type=int, default=5)
    args = parser.parse_args()
    for name, data, estimator, peer, measure, target in CASES:
        scores, times, peers = [], [], []
        for seed in range(1, args.seeds + 1):
            X_train, X_test, y_train, y_test = data(seed)
            start = time.perf_counter()
            model = estimator(preset=args.preset, seed=seed).fit(X_train, y_train)
            times.append(time.perf_counter() - start)
            scores.append(model.score(X_test, y_test))
            peers.append(peer(random_state=seed).fit(X_train, y_train).score(X_test, y_test))
            print("%s seed %d: %s %.4f in %.1f s (gradient boosting %.4f), size %d: %s"
                  % (name, seed, measure, scores[-1], times[-1], peers[-1],
                     model.front_.loc[model.front_["chosen"], "size"].iloc[0], model.formula_))
        met = sum(score >= target for score in scores)
        print("%s, preset %s: %s median %.4f (min %.4f), %d of %d seeds >= %.2f; "
              "fit time median %.1f s (max %.1f s); gradient boosting median %.4f\n"
              % (name, args.preset, measure, np.median(scores), min(scores), met, len(scores),
                 target, np.median(times), max(times), np.median(peers)))


if __name__ == "__main__":
    main()

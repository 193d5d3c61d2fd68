"""scikit-learn estimators around the engine: SymbolicRegressor and SymbolicClassifier.

A fit runs the engine on the rows given (settings from a preset, with any parameter that is
not None in its place), then the formula layer, and keeps the chosen formula. What a fitted
estimator holds is plain Python data: the serialised model (`model_`) is the whole state that
predict needs, so pickles predict exactly as the estimator that made them.
"""

import numbers

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import check_is_fitted

from . import _tessavar

try:
    import pandas as _pandas
except ImportError:  # the front stays a list of dicts without it
    _pandas = None

# The front's columns: one row per prefix of stages that no other beats on both size and error.
# R^2 for regression metrics, accuracy for classification ones (NaN where not defined).
FRONT_COLUMNS = (
    "stages",
    "size",
    "training_error",
    "holdout_error",
    "r2_training",
    "r2_holdout",
    "accuracy_training",
    "accuracy_holdout",
    "formula",
    "chosen",
)

# Estimator parameters that are settings fields of the engine, and the fields they set.
_SETTING_FIELDS = (
    ("population", ("standardPopulation", "initialPopulation")),
    ("generations", ("generations",)),
    ("boost_rounds", ("boostRounds",)),
    ("max_size", ("maxProgramSize",)),
    ("holdout", ("holdout",)),
    ("metric", ("metric",)),
)
_MASK_FIELDS = ("zerothFunctions", "unaryFunctions", "binaryFunctions")
_REGRESSION_PRESETS = ("quick", "balanced", "thorough")


def _function_settings(functions):
    """functions (names, or one comma-separated text) as the three function masks."""
    if isinstance(functions, str):
        functions = functions.split(",")
    names = [str(name).strip() for name in functions]
    tabs = _tessavar.function_names()
    known = [name for field in _MASK_FIELDS for name in tabs[field]]
    unknown = [name for name in names if name not in known]
    if unknown:
        raise ValueError(
            "unknown function %r; the function names are: %s" % (unknown[0], ", ".join(known))
        )
    settings = []
    for field in _MASK_FIELDS:
        chosen = [name for name in tabs[field] if name in names]
        settings.append("%s=%s" % (field, ",".join(chosen) if chosen else "0"))
    return settings


def _whole(name, value, least):
    """value as an int of at least `least` (None stays None), else a ValueError naming it."""
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, numbers.Integral) or value < least:
        raise ValueError("%s must be a whole number of at least %d, not %r" % (name, least, value))
    return int(value)


def _seconds(value):
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise ValueError("time_limit must be a number of seconds, not %r" % (value,))
    return float(value)


def _input_names(estimator, n_features):
    names = getattr(estimator, "feature_names_in_", None)
    if names is not None:
        return [str(name) for name in names]
    return ["x%d" % i for i in range(n_features)]


class _SymbolicEstimator(BaseEstimator):
    """Parameters and fitting shared by the regressor and the classifier."""

    _classification = False

    def __init__(
        self,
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
    ):
        self.preset = preset
        self.functions = functions
        self.population = population
        self.generations = generations
        self.boost_rounds = boost_rounds
        self.max_size = max_size
        self.holdout = holdout
        self.metric = metric
        self.seed = seed
        self.threads = threads
        self.time_limit = time_limit

    def _settings(self):
        settings = [] if self.functions is None else _function_settings(self.functions)
        for parameter, fields in _SETTING_FIELDS:
            value = getattr(self, parameter)
            if value is not None:
                settings += ["%s=%s" % (field, value) for field in fields]
        return settings

    def _fit_targets(self, X, targets, target_names):
        """Runs the engine on X (validated floats) against targets (rows x targets)."""
        preset = self.preset
        if not isinstance(preset, str):
            raise ValueError(
                "preset must be one of %s, not %r" % (", ".join(_tessavar.preset_names()), preset)
            )
        if self._classification and preset in _REGRESSION_PRESETS:
            preset += "-classification"
        result = _tessavar.fit(
            X,
            targets,
            _input_names(self, X.shape[1]),
            list(target_names),
            preset,
            self._settings(),
            _whole("seed", self.seed, 0),
            _whole("threads", 0 if self.threads is None else self.threads, 0),
            None if self.time_limit is None else _seconds(self.time_limit),
        )
        if not result["model"]:
            raise RuntimeError(
                "the run ended before its first boosting stage: no formula to keep "
                "(a longer time_limit gives the run time to finish a stage)"
            )
        self.model_ = result["model"]
        self.formula_ = "\n".join(result["formulas"])
        self._sympy_texts = list(result["sympy"])
        self._symbols = list(result["symbols"])
        self.log_ = list(result["log"])
        rows = [dict(zip(FRONT_COLUMNS, row)) for row in result["front"]]
        self.front_ = _pandas.DataFrame(rows, columns=FRONT_COLUMNS) if _pandas else rows
        return self

    def _scores(self, X):
        """Per row, one value per target: the chosen formula after its output link."""
        check_is_fitted(self, "model_")
        X = self._validate_data(X, reset=False, dtype=np.float64)
        return _tessavar.predict(self.model_, X)

    def sympy(self):
        """The chosen formula as a sympy expression (a list of them for several targets)."""
        check_is_fitted(self, "model_")
        import sympy

        symbols = {name: sympy.Symbol(name) for name in self._symbols}
        expressions = [sympy.sympify(text, locals=symbols) for text in self._sympy_texts]
        return expressions[0] if len(expressions) == 1 else expressions


class SymbolicRegressor(RegressorMixin, _SymbolicEstimator):
    """A formula for one numeric target, found by genetic programming.

    Parameters left at None take the preset's value ("quick", "balanced" or "thorough").
    functions: names as `tessavar functions` lists them (a list or a comma-separated text);
    metric: its number, label or code name; holdout: percent of the rows kept apart to choose
    the formula; seed: the same seed on the same machine repeats the formula; time_limit:
    seconds after which the run stops and the formula found so far is kept.
    """

    def fit(self, X, y):
        target = getattr(y, "name", None)
        X, y = self._validate_data(X, y, dtype=np.float64, y_numeric=True)
        name = str(target) if isinstance(target, str) and target else "y"
        return self._fit_targets(X, y.reshape(-1, 1), [name])

    def predict(self, X):
        return self._scores(X)[:, 0]


class SymbolicClassifier(ClassifierMixin, _SymbolicEstimator):
    """A formula for class probabilities, found by genetic programming.

    Two classes: one target, the probability of classes_[1] through the logistic function.
    More classes: one target per class, probabilities through the soft-max (formula_ and
    sympy() give one formula per class; predict_proba divides them by their sum). Labels may be
    any values numpy can sort; they are mapped to targets and back. Parameters as for
    SymbolicRegressor; the presets are their classification variants.
    """

    _classification = True

    def fit(self, X, y):
        X, y = self._validate_data(X, y, dtype=np.float64)
        check_classification_targets(y)
        classes, codes = np.unique(y, return_inverse=True)
        if len(classes) < 2:
            raise ValueError(
                "SymbolicClassifier needs samples of at least 2 classes in the data, "
                "but the data contain only one class: %r" % (classes[0],)
            )
        if len(classes) == 2:
            targets = codes.reshape(-1, 1).astype(np.float64)
            names = ["y"]
        else:
            targets = np.zeros((len(codes), len(classes)))
            targets[np.arange(len(codes)), codes] = 1.0
            names = ["class_%d" % i for i in range(len(classes))]
        self._fit_targets(X, targets, names)
        self.classes_ = classes
        return self

    def predict_proba(self, X):
        probabilities = self._scores(X)
        if len(self.classes_) == 2:
            return np.column_stack([1.0 - probabilities[:, 0], probabilities[:, 0]])
        # exp(score) per class, which the soft-max divides by their sum where the run itself
        # did not normalise its rows.
        return probabilities / probabilities.sum(axis=1, keepdims=True)

    def predict(self, X):
        proba = self.predict_proba(X)
        return self.classes_[np.argmax(proba, axis=1)]

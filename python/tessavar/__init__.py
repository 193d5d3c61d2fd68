"""Tessavar: symbolic regression by genetic programming, as scikit-learn estimators.

    from tessavar import SymbolicRegressor
    model = SymbolicRegressor(preset="quick", seed=1).fit(X, y)
    print(model.formula_)      # the chosen formula, with the inputs' names
    model.predict(X_new)

The engine runs one fit at a time per process: a fit started while another runs (in another
thread) waits for it. Ctrl+C during a fit stops the run and raises KeyboardInterrupt.
"""

from ._tessavar import __version__
from .estimators import SymbolicClassifier, SymbolicRegressor

__all__ = ["SymbolicRegressor", "SymbolicClassifier", "__version__"]

"""A formula for scikit-learn's diabetes data, scored on rows the fit never saw.

Run from the repository after scripts/test.sh or scripts/run.sh has built the package:

    PYTHONPATH=build/python /usr/bin/python3 examples/python_quickstart.py
"""

from sklearn.datasets import load_diabetes
from sklearn.linear_model import LinearRegression
from sklearn.model_selection import train_test_split

from tessavar import SymbolicRegressor

X, y = load_diabetes(return_X_y=True, as_frame=True)
X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.25, random_state=0)

model = SymbolicRegressor(preset="balanced", seed=1).fit(X_train, y_train)

print("Formula:", model.formula_)
print("R^2 on held-out rows: %.3f" % model.score(X_test, y_test))
print("R^2 of linear regression: %.3f" % LinearRegression().fit(X_train, y_train).score(X_test, y_test))
print()
# R^2 on the rows the fit trained on and on those the run kept apart to choose the formula.
print("The front: accuracy against size (* marks the chosen formula)")
print("stages  size  R^2 training  R^2 holdout  formula")
for point in model.front_.itertuples():
    print(
        "%6d %5d %13.3f %12.3f %s %s"
        % (point.stages, point.size, point.r2_training, point.r2_holdout,
           "*" if point.chosen else " ", point.formula)
    )

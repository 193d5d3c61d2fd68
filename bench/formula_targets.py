#!/usr/bin/python3
"""The formula on data it never saw, against peers run side by side.

For each data set: a training CSV for `tessavar run --out`, test rows the run never sees, and
for every seed the test R^2 of formula.txt (parsed with sympy) and of model.py, the formula's
size, the run's wall time; beside them plain linear regression and a gradient-boosting
regressor with defaults on the same split. Prints one table and the targets met or missed.

Usage: bench/formula_targets.py [--tessavar build/tessavar] [--seeds 1 2 3 4 5]
                                [--data nguyen7 physics diabetes friedman1] [--keep DIR]
"""
import argparse
import importlib.util
import math
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import sympy
from sklearn.datasets import load_diabetes, make_friedman1
from sklearn.ensemble import GradientBoostingRegressor
from sklearn.linear_model import LinearRegression
from sklearn.model_selection import train_test_split

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Settings per data set, as `tessavar project new --set` takes them.
BASE = ["holdout=20", "keepBestProgram=true", "errorPrecision=6"]
SETTINGS = {
    "nguyen7": BASE + ["binaryFunctions=add,sub,mul,div", "unaryFunctions=log",
                       "standardPopulation=1000", "initialPopulation=1000", "generations=100",
                       "boostRounds=10", "maxProgramSize=20"],
    "physics": BASE + ["binaryFunctions=add,sub,mul,div", "zerothFunctions=PI,ONE,TWO",
                       "standardPopulation=1000", "initialPopulation=1000", "generations=60",
                       "boostRounds=6", "maxProgramSize=16"],
    # A noisy table: no division (its poles overfit), short programs, small steps.
    "diabetes": BASE + ["holdout=25", "binaryFunctions=add,sub,mul",
                        "standardPopulation=1000", "initialPopulation=1000", "generations=40",
                        "boostRounds=16", "maxProgramSize=8", "learningRate=0.3"],
    "friedman1": BASE + ["binaryFunctions=add,sub,mul,div", "unaryFunctions=sin,pow2",
                         "zerothFunctions=PI", "standardPopulation=1000",
                         "initialPopulation=1000", "generations=50", "boostRounds=16",
                         "maxProgramSize=16"],
}


def nguyen7(rng):
    def make(n):
        x = rng.uniform(0, 2, n)
        return x[:, None], np.log(x + 1) + np.log(x * x + 1)
    xtr, ytr = make(1000)
    xte, yte = make(1000)
    return [("nguyen7", xtr, ytr, xte, yte, ["x"])]


def physics(rng):
    sets = []
    n = 1000
    # Intensity of a point source: I = P / (4 pi r^2).
    p, r = rng.uniform(1, 10, 2 * n), rng.uniform(0.5, 3, 2 * n)
    sets.append(("inverse_square", np.c_[p, r], p / (4 * math.pi * r * r), ["P", "r"]))
    # Kinetic energy: E = m v^2 / 2.
    m, v = rng.uniform(0.5, 5, 2 * n), rng.uniform(-4, 4, 2 * n)
    sets.append(("kinetic", np.c_[m, v], 0.5 * m * v * v, ["m", "v"]))
    # Ideal gas: p = n R T / V.
    k, t, vol = rng.uniform(0.5, 2, 2 * n), rng.uniform(250, 350, 2 * n), rng.uniform(1, 5, 2 * n)
    sets.append(("ideal_gas", np.c_[k, t, vol], k * 8.314 * t / vol, ["n", "T", "V"]))
    return [(name, x[:n], y[:n], x[n:], y[n:], cols) for name, x, y, cols in sets]


def diabetes(rng):
    data = load_diabetes()
    xtr, xte, ytr, yte = train_test_split(data.data, data.target, test_size=0.25, random_state=0)
    return [("diabetes", xtr, ytr, xte, yte, list(data.feature_names))]


def friedman1(rng):
    x, y = make_friedman1(n_samples=1000, noise=1.0, random_state=0)
    xtr, xte, ytr, yte = train_test_split(x, y, test_size=0.25, random_state=0)
    return [("friedman1", xtr, ytr, xte, yte, [f"x{i}" for i in range(x.shape[1])])]


MAKERS = {"nguyen7": nguyen7, "physics": physics, "diabetes": diabetes, "friedman1": friedman1}


def r2(y, p):
    p = np.asarray(p, dtype=float).reshape(-1)
    if not np.all(np.isfinite(p)):
        return float("nan")
    return 1.0 - float(np.sum((y - p) ** 2)) / float(np.sum((y - np.mean(y)) ** 2))


def write_csv(path, columns, x, y):
    with open(path, "w") as f:
        f.write(",".join(columns + ["y"]) + "\n")
        for row, target in zip(x, y):
            f.write(",".join(f"{v:.9g}" for v in row) + f",{target:.9g}\n")


def formula_size(expr):
    """Nodes as the formula layer counts them: k-term sums and products count k - 1."""
    if not expr.args:
        return 1
    own = len(expr.args) - 1 if isinstance(expr, (sympy.Add, sympy.Mul)) else 1
    return own + sum(formula_size(a) for a in expr.args)


def score_formula(path, columns, xte):
    line = open(path).read().strip().splitlines()[0]
    symbols = {c: sympy.Symbol(c) for c in columns}
    expr = sympy.sympify(line, locals=symbols)
    f = sympy.lambdify([symbols[c] for c in columns], expr, modules="numpy")
    with np.errstate(all="ignore"):
        p = np.broadcast_to(np.asarray(f(*[xte[:, i] for i in range(len(columns))]), float),
                            (len(xte),))
    return p, formula_size(expr)


def score_model_py(path, columns, xte):
    spec = importlib.util.spec_from_file_location("tessavar_model", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.predict({c: xte[:, i] for i, c in enumerate(columns)})


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tessavar", default=os.path.join(ROOT, "build", "tessavar"))
    parser.add_argument("--seeds", type=int, nargs="+", default=[1, 2, 3, 4, 5])
    parser.add_argument("--data", nargs="+", default=list(MAKERS))
    parser.add_argument("--keep", help="keep the work files in this folder")
    parser.add_argument("--set", nargs="*", default=[],
                        help="settings added to every data set's (FIELD=VALUE, as project set)")
    args = parser.parse_args()
    work = args.keep or tempfile.mkdtemp(prefix="tessavar-targets-")
    os.makedirs(work, exist_ok=True)

    print(f"{'data':<16}{'seed':>5}{'test R2':>12}{'model.py':>12}{'size':>6}{'seconds':>9}")
    results = {}
    for group in args.data:
        rng = np.random.default_rng(12345)
        for name, xtr, ytr, xte, yte, columns in MAKERS[group](rng):
            folder = os.path.join(work, name)
            os.makedirs(folder, exist_ok=True)
            csv = os.path.join(folder, "train.csv")
            write_csv(csv, columns, xtr, ytr)
            project = os.path.join(folder, "project.tvp")
            subprocess.run([args.tessavar, "project", "new", project, "--data", csv, "--force",
                            "--set"] + SETTINGS[group] + args.set, check=True, stdout=subprocess.DEVNULL)
            peers = {
                "linear": r2(yte, LinearRegression().fit(xtr, ytr).predict(xte)),
                "gbr": r2(yte, GradientBoostingRegressor(random_state=0).fit(xtr, ytr).predict(xte)),
            }
            rows = []
            for seed in args.seeds:
                out = os.path.join(folder, f"seed{seed}")
                start = time.time()
                run = subprocess.run([args.tessavar, "run", project, "--seed", str(seed),
                                      "--out", out], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
                seconds = time.time() - start
                try:
                    p, size = score_formula(os.path.join(out, "formula.txt"), columns, xte)
                    formula_r2 = r2(yte, p)
                    model_r2 = r2(yte, score_model_py(os.path.join(out, "model.py"), columns, xte))
                except Exception as error:  # a missing or unreadable output counts as a miss
                    print(f"{name}: seed {seed}: {error} (exit {run.returncode})", file=sys.stderr)
                    formula_r2, model_r2, size = float("nan"), float("nan"), -1
                rows.append((formula_r2, model_r2, size, seconds))
                print(f"{name:<16}{seed:>5}{formula_r2:>12.6f}{model_r2:>12.6f}{size:>6}"
                      f"{seconds:>9.1f}", flush=True)
            print(f"{name:<16}{'peer':>5}  linear {peers['linear']:.6f}  gbr {peers['gbr']:.6f}")
            results[name] = (group, rows, peers)

    print("\nTargets")
    for name, (group, rows, peers) in results.items():
        r2s = [r[0] for r in rows]
        sizes = [r[2] for r in rows]
        median = float(np.nanmedian(r2s)) if rows else float("nan")
        if group == "nguyen7":
            met = sum(1 for r, s in zip(r2s, sizes) if r >= 0.99999 and 0 < s <= 15)
            verdict = f"{met} of {len(rows)} seeds with R2 >= 0.99999 and size <= 15 (want 4 of 5)"
        elif group == "physics":
            met = sum(1 for r, s in zip(r2s, sizes) if r > 0.999 and 0 < s <= 20)
            verdict = f"{met} of {len(rows)} seeds with R2 > 0.999 and size <= 20"
        elif group == "diabetes":
            verdict = (f"median R2 {median:.4f}, worst {min(r2s):.4f} vs linear "
                       f"{peers['linear']:.4f} - 0.02")
        else:
            verdict = f"median R2 {median:.4f}, worst {min(r2s):.4f} vs gbr {peers['gbr']:.4f}"
        print(f"{name:<16}{verdict}")
    if not args.keep:
        print(f"(work files in {work})")


if __name__ == "__main__":
    main()

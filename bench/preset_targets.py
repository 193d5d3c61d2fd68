#!/usr/bin/python3
"""The presets against their targets, with `tessavar fit` on data the fits never see.

For each data set and seed: `tessavar fit train.csv --preset P --seed S --out DIR`, then the
test score of the chosen model (model.py) on held-out rows, the formula's size and the wall
time. Data: eight physics formulas (test R^2 > 0.999 counts as solved), make_friedman1 (1000
rows, noise 1; test R^2) and the breast-cancer table (test accuracy, with a classification
preset). Prints one table and a summary per preset and data set.

Usage: bench/preset_targets.py [--tessavar build/tessavar] [--presets quick balanced]
                               [--seeds 1 2 3 4 5] [--data physics friedman1 cancer]
                               [--threads N] [--keep DIR]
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
from sklearn.datasets import load_breast_cancer, make_friedman1
from sklearn.ensemble import GradientBoostingClassifier, GradientBoostingRegressor
from sklearn.model_selection import train_test_split

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def physics(rng, seed):
    n = 1000
    u = lambda lo, hi: rng.uniform(lo, hi, 2 * n)
    sets = []

    def add(name, columns, x, y):
        x = np.column_stack(x)
        sets.append((name, x[:n], y[:n], x[n:], y[n:], columns))

    p, r = u(1, 10), u(0.5, 3)
    add("inverse_square", ["P", "r"], [p, r], p / (4 * math.pi * r * r))
    m, v = u(0.5, 5), u(-4, 4)
    add("kinetic", ["m", "v"], [m, v], 0.5 * m * v * v)
    k, t, vol = u(0.5, 2), u(250, 350), u(1, 5)
    add("ideal_gas", ["n", "T", "V"], [k, t, vol], k * 8.314 * t / vol)
    m1, m2, r = u(1, 5), u(1, 5), u(1, 3)
    add("gravity", ["m1", "m2", "r"], [m1, m2, r], 6.674 * m1 * m2 / (r * r))
    length = u(0.1, 2)
    add("pendulum", ["L"], [length], 2 * math.pi * np.sqrt(length / 9.81))
    m, v, r = u(0.5, 5), u(1, 5), u(0.5, 3)
    add("centripetal", ["m", "v", "r"], [m, v, r], m * v * v / r)
    a, b = u(1, 5), u(1, 5)
    add("lens", ["u", "v"], [a, b], a * b / (a + b))
    q1, q2, r = u(1, 5), u(1, 5), u(0.5, 2)
    add("coulomb_energy", ["q1", "q2", "r"], [q1, q2, r], q1 * q2 / (4 * math.pi * r))
    return sets


def friedman1(rng, seed):
    x, y = make_friedman1(n_samples=1000, noise=1.0, random_state=seed)
    xtr, xte, ytr, yte = train_test_split(x, y, test_size=0.25, random_state=seed)
    return [("friedman1", xtr, ytr, xte, yte, [f"x{i}" for i in range(x.shape[1])])]


def cancer(rng, seed):
    data = load_breast_cancer()
    xtr, xte, ytr, yte = train_test_split(data.data, data.target, test_size=0.25,
                                          random_state=seed, stratify=data.target)
    columns = [c.replace(" ", "_") for c in data.feature_names]
    return [("breast_cancer", xtr, ytr, xte, yte, columns)]


MAKERS = {"physics": physics, "friedman1": friedman1, "cancer": cancer}
# Data sets drawn anew for every seed (data and split), as the Python benchmark does; the
# physics formulas keep one draw.
PER_SEED = {"friedman1", "cancer"}


def peer(group, xtr, ytr, xte, yte):
    """Gradient boosting with defaults on the same split, for reference."""
    if group == "cancer":
        return GradientBoostingClassifier(random_state=0).fit(xtr, ytr).score(xte, yte)
    if group == "friedman1":
        return r2(yte, GradientBoostingRegressor(random_state=0).fit(xtr, ytr).predict(xte))
    return float("nan")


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


def model_predict(path, columns, x):
    spec = importlib.util.spec_from_file_location("tessavar_model", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return np.asarray(module.predict({c: x[:, i] for i, c in enumerate(columns)}), float)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tessavar", default=os.path.join(ROOT, "build", "tessavar"))
    parser.add_argument("--presets", nargs="+", default=["quick", "balanced", "thorough"])
    parser.add_argument("--seeds", type=int, nargs="+", default=[1, 2, 3, 4, 5])
    parser.add_argument("--data", nargs="+", default=list(MAKERS))
    parser.add_argument("--threads", type=int)
    parser.add_argument("--set", nargs="*", default=[], help="FIELD=VALUE over the preset")
    parser.add_argument("--keep", help="keep the work files in this folder")
    args = parser.parse_args()
    work = args.keep or tempfile.mkdtemp(prefix="tessavar-presets-")
    os.makedirs(work, exist_ok=True)

    print(f"{'preset':<26}{'data':<16}{'seed':>5}{'test':>10}{'size':>6}{'seconds':>9}"
          f"{'peer':>10}")
    summary = []
    for preset in args.presets:
        for group in args.data:
            chosen = preset + "-classification" if group == "cancer" else preset
            results = {}
            for seed in args.seeds:
                draw = seed if group in PER_SEED else 0
                for name, xtr, ytr, xte, yte, columns in MAKERS[group](
                        np.random.default_rng(12345), draw):
                    folder = os.path.join(work, name, f"draw{draw}")
                    os.makedirs(folder, exist_ok=True)
                    csv = os.path.join(folder, "train.csv")
                    write_csv(csv, columns, xtr, ytr)
                    out = os.path.join(folder, f"{chosen}-seed{seed}")
                    command = [args.tessavar, "fit", csv, "--preset", chosen, "--seed", str(seed),
                               "--out", out]
                    if args.threads:
                        command += ["--threads", str(args.threads)]
                    if args.set:
                        command += ["--set"] + args.set
                    start = time.time()
                    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                         text=True)
                    seconds = time.time() - start
                    size = -1
                    try:
                        p = model_predict(os.path.join(out, "model.py"), columns, xte)
                        if group == "cancer":
                            score = float(np.mean((p.reshape(-1) >= 0.5) == (yte >= 0.5)))
                        else:
                            score = r2(yte, p)
                        for line in run.stdout.splitlines():
                            if line.startswith("Formula ("):
                                size = int(line.split(",")[-1].split()[0])
                    except Exception as error:  # a missing or unreadable output counts as a miss
                        print(f"{name}: seed {seed}: {error} (exit {run.returncode})",
                              file=sys.stderr)
                        score = float("nan")
                    reference = peer(group, xtr, ytr, xte, yte)
                    results.setdefault(name, []).append((score, seconds, reference))
                    print(f"{chosen:<26}{name:<16}{seed:>5}{score:>10.6f}{size:>6}{seconds:>9.1f}"
                          f"{reference:>10.4f}", flush=True)
            for name, rows in results.items():
                summary.append((chosen, group, name, [r[0] for r in rows], [r[1] for r in rows],
                                [r[2] for r in rows]))

    print("\nSummary")
    for chosen, group, name, scores, times, peers in summary:
        if group == "physics":
            verdict = f"solved (R2 > 0.999) in {sum(s > 0.999 for s in scores)} of {len(scores)}"
        elif group == "friedman1":
            verdict = f"R2 median {np.nanmedian(scores):.4f}, worst {np.nanmin(scores):.4f}"
        else:
            verdict = f"accuracy median {np.nanmedian(scores):.4f}, worst {np.nanmin(scores):.4f}"
        if group != "physics":
            verdict += f" (gradient boosting median {np.nanmedian(peers):.4f})"
        print(f"{chosen:<26}{name:<16}{verdict}; seconds median {np.median(times):.1f}, "
              f"max {max(times):.1f}")
    if not args.keep:
        print(f"(work files in {work})")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the example data sets of this folder. Every file comes from a stated formula and a
fixed seed, so running this again reproduces the same CSV files byte for byte.

  regression.csv      x0, x1, x2 uniform in [-2, 2], 400 rows:   y = x0*x0 + 3*x1 - 2  (x2 unused)
  classification.csv  x0, x1, x2 uniform in [-2, 2], 600 rows:   label = 1 if x0*x0 + x1*x1 < 1.5 else 0
  product_sine.csv    x0..x4 uniform in [-3, 3], 1000 rows:     y = x0*x1 + sin(x2)
  nguyen7.csv         x uniform in [0, 2], 1000 rows:           y = log(x+1) + log(x^2+1)

Inputs are rounded to 6 decimals first and the targets are computed from the rounded inputs,
so each file is reproduced exactly by its formula.
"""
import math
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, header, rows):
    with open(os.path.join(HERE, name), "w", newline="\n") as f:
        f.write(",".join(header) + "\n")
        for row in rows:
            f.write(",".join("%.6f" % v for v in row) + "\n")


def uniform_inputs(rng, count, low, high):
    return [round(rng.uniform(low, high), 6) for _ in range(count)]


def main():
    rng = random.Random(20261216)
    rows = []
    for _ in range(400):
        x = uniform_inputs(rng, 3, -2.0, 2.0)
        rows.append(x + [x[0] * x[0] + 3.0 * x[1] - 2.0])
    write("regression.csv", ["x0", "x1", "x2", "y"], rows)

    rows = []
    for _ in range(600):
        x = uniform_inputs(rng, 3, -2.0, 2.0)
        rows.append(x + [1.0 if x[0] * x[0] + x[1] * x[1] < 1.5 else 0.0])
    write("classification.csv", ["x0", "x1", "x2", "label"], rows)

    rows = []
    for _ in range(1000):
        x = uniform_inputs(rng, 5, -3.0, 3.0)
        rows.append(x + [x[0] * x[1] + math.sin(x[2])])
    write("product_sine.csv", ["x0", "x1", "x2", "x3", "x4", "y"], rows)

    rows = []
    for _ in range(1000):
        x = uniform_inputs(rng, 1, 0.0, 2.0)
        rows.append(x + [math.log(x[0] + 1.0) + math.log(x[0] * x[0] + 1.0)])
    write("nguyen7.csv", ["x", "y"], rows)


if __name__ == "__main__":
    main()

"""Writes oracle.tsv: subtraction, absolute value, order and equality of decimal
pairs as computed by Python's decimal module (28 digits, half even). Run once;
the tests read only the committed table.

Columns: a, b, a - b, |a - b|, compare(a, b), a == b.
"""
import decimal
import random

ctx = decimal.Context(prec=28, rounding=decimal.ROUND_HALF_EVEN)
rng = random.Random(20261215)


def operand():
    digits = rng.choice([1, 1, 2, 3, 5, 10, 18, 19, 20, 27, 28, 29, 35, 40])
    coef = str(rng.randrange(10 ** (digits - 1), 10 ** digits)) if rng.random() > 0.1 else "0"
    if rng.random() < 0.2:
        coef = coef.rstrip("0") + "0" * rng.randrange(0, 6) if coef != "0" else coef
    exp = rng.choice([0, 0, -1, -2, -3, rng.randrange(-45, 45)])
    sign = "-" if rng.random() < 0.4 else ""
    return decimal.Decimal(f"{sign}{coef}E{exp}")


def rescaled(d):
    # The same value written with extra trailing zeros.
    k = rng.randrange(1, 5)
    sign, digits, exp = d.as_tuple()
    return decimal.Decimal((sign, digits + (0,) * k, exp - k))


rows = []
for i in range(1500):
    a = operand()
    kind = rng.random()
    if kind < 0.1:
        b = a
    elif kind < 0.2:
        b = rescaled(a)
    elif kind < 0.3:
        b = -a
    elif kind < 0.4:
        # Exponents far apart: the smaller operand only decides rounding.
        b = operand().scaleb(rng.choice([-60, -40, 40, 60]))
    else:
        b = operand()
    diff = ctx.subtract(a, b)
    rows.append([str(a), str(b), str(diff), str(ctx.abs(diff)),
                 str(int(a.compare(b))), "1" if a == b else "0"])

with open("oracle.tsv", "w") as out:
    for row in rows:
        out.write("\t".join(row) + "\n")

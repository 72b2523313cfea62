"""The statistics of a runtime study.

What the libraries offer is taken from them: the Mann-Whitney U test and the bootstrap
from scipy, Holm's correction from statsmodels. Expected running time and the
Vargha-Delaney effect size have no library here, so they are written out below.
"""

import math
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple

import numpy as np
from numpy.typing import ArrayLike
from scipy import stats as scipy_stats
from statsmodels.stats.multitest import multipletests


def ert(costs: Iterable[float], successes: Iterable[bool]) -> Optional[float]:
    """Expected running time: every evaluation spent, in successful and unsuccessful runs
    alike (an unsuccessful run at its budget), divided by the number of successful runs.
    None when no run succeeded, because the expectation is then unknown, not infinite."""
    costs = list(costs)
    successes = list(successes)
    if len(costs) != len(successes):
        raise ValueError("one success flag per run")
    hits = sum(1 for s in successes if s)
    if hits == 0:
        return None
    return float(sum(costs)) / hits


def quartiles(values: Sequence[float]) -> Tuple[float, float, float]:
    """First quartile, median and third quartile by linear interpolation between the
    order statistics (numpy's default, type 7 of Hyndman and Fan)."""
    q1, median, q3 = np.quantile(np.asarray(values, dtype=float), [0.25, 0.5, 0.75])
    return float(q1), float(median), float(q3)


def sample_sd(values: Sequence[float]) -> Optional[float]:
    """Standard deviation with n - 1 in the denominator; None for fewer than two values."""
    if len(values) < 2:
        return None
    return float(np.std(np.asarray(values, dtype=float), ddof=1))


def mean_interval(values: Sequence[float], level: float = 0.95) -> Optional[Tuple[float, float]]:
    """Student's t interval of the mean: mean -/+ t(n - 1) s / sqrt(n). None for fewer than
    two values; a single point when they are all equal."""
    if len(values) < 2:
        return None
    x = np.asarray(values, dtype=float)
    half = scipy_stats.t.ppf(0.5 + level / 2, x.size - 1) * np.std(x, ddof=1) / math.sqrt(x.size)
    return float(x.mean() - half), float(x.mean() + half)


def a12(first: Sequence[float], second: Sequence[float]) -> float:
    """Vargha and Delaney's A12: the chance that a run drawn from `first` shows a larger
    value than one drawn from `second`, ties counted half. 0.5 means no difference."""
    x = np.asarray(first, dtype=float)
    y = np.asarray(second, dtype=float)
    if x.size == 0 or y.size == 0:
        raise ValueError("A12 needs runs on both sides")
    greater = (x[:, None] > y[None, :]).sum()
    equal = (x[:, None] == y[None, :]).sum()
    return float((greater + 0.5 * equal) / (x.size * y.size))


def ranked_costs(costs: Sequence[float], successes: Sequence[bool]) -> List[float]:
    """Costs for a rank test in which every unsuccessful run ranks behind every successful
    one and all unsuccessful runs tie: they all get one value above the largest cost."""
    costs = [float(c) for c in costs]
    beyond = max(costs, default=0.0) + 1.0
    return [c if s else beyond for c, s in zip(costs, successes)]


def mann_whitney(first: Sequence[float], second: Sequence[float]) -> Tuple[float, float]:
    """Two-sided Mann-Whitney U test; returns (U of the first sample, p value)."""
    result = scipy_stats.mannwhitneyu(first, second, alternative="two-sided")
    return float(result.statistic), float(result.pvalue)


def holm(pvalues: Sequence[float]) -> List[float]:
    """Holm's step-down adjustment of a family of p values, in the order given."""
    if len(pvalues) == 0:
        return []
    _, adjusted, _, _ = multipletests(list(pvalues), method="holm")
    return [float(p) for p in adjusted]


def loglog_slope(lengths: Sequence[float], means: Sequence[float]) -> Tuple[float, float]:
    """Least-squares slope and intercept of log(mean) on log(length)."""
    slope, intercept = np.polyfit(
        np.log(np.asarray(lengths, dtype=float)), np.log(np.asarray(means, dtype=float)), 1
    )
    return float(slope), float(intercept)


def two_term_fit(lengths: Sequence[float], means: Sequence[float]) -> Tuple[float, float]:
    """Least-squares a and b of mean / n^3 = a + b / n, that is mean = a n^3 + b n^2 with each
    length's residual taken relative to n^3, so that the short lengths count as much as the
    long ones. Exact for two lengths."""
    n = np.asarray(lengths, dtype=float)
    b, a = np.polyfit(1 / n, np.asarray(means, dtype=float) / n**3, 1)
    return float(a), float(b)


def slope_interval(
    lengths: Sequence[float],
    samples: Sequence[Sequence[float]],
    seed: int,
    resamples: int = 2000,
    level: float = 0.95,
) -> Tuple[Optional[float], Optional[float]]:
    """Percentile bootstrap interval of the log-log slope: the runs of each length are
    resampled on their own and the slope is fitted again on the resampled means. Seeded,
    so that the same runs always give the same interval. Unknown (None, None) when a
    length has fewer than two successful runs to resample, or a resample no slope."""
    if len(lengths) < 2 or any(len(s) < 2 for s in samples):
        return None, None
    logs = np.log(np.asarray(lengths, dtype=float))

    def statistic(*resampled: np.ndarray, axis: int = -1) -> np.ndarray:
        means = np.stack([np.mean(r, axis=axis) for r in resampled], axis=-1)
        centred = logs - logs.mean()
        return (np.log(means) * centred).sum(axis=-1) / (centred**2).sum()

    data = tuple(np.asarray(s, dtype=float) for s in samples)
    if all(np.all(d == d[0]) for d in data):
        slope, _ = loglog_slope(lengths, [d[0] for d in data])
        return slope, slope
    with np.errstate(divide="ignore", invalid="ignore"):
        result = scipy_stats.bootstrap(
            data,
            statistic,
            n_resamples=resamples,
            confidence_level=level,
            method="percentile",
            vectorized=True,
            random_state=np.random.default_rng(seed),
        )
    low, high = result.confidence_interval
    # A resample whose runs all took no evaluation has no logarithm, and no slope.
    if not (np.isfinite(low) and np.isfinite(high)):
        return None, None
    return float(low), float(high)


def target_points(fraction: float, length: int) -> int:
    """The number of true front points that a fixed target asks for."""
    return math.ceil(fraction * (length + 1) - 1e-9)


# Exponents k of the lower-order term that the free fit searches, and the one-parameter
# chi-square quantile that bounds its 95 % profile interval.
EXPONENTS = np.round(np.arange(0.05, 4.0001, 0.01), 2)
PROFILE_95 = float(scipy_stats.chi2.ppf(0.95, 1))


def weighted_line(xs: ArrayLike, ys: ArrayLike, errors: ArrayLike) -> Tuple[float, float, float]:
    """Weighted least squares of y = a + c x with weights 1 / error^2: (a, c, chi-square)."""
    x, y = np.asarray(xs, dtype=float), np.asarray(ys, dtype=float)
    w = 1 / np.asarray(errors, dtype=float) ** 2
    design = np.stack([np.ones_like(x), x], axis=1)
    root = np.sqrt(w)
    (a, c), *_ = np.linalg.lstsq(design * root[:, None], y * root, rcond=None)
    chi2 = float((w * (y - a - c * x) ** 2).sum())
    return float(a), float(c), chi2


def lower_order_fit(
    lengths: Sequence[float], ratios: Sequence[float], errors: Sequence[float], k: float
) -> Dict[str, Any]:
    """The fit ratio = a + c n^(-k) at a fixed k, each ratio weighted by its standard error:
    a dict of a, c, chi2, dof (lengths - 2) and p, the chance of a chi-square at least this
    large were the form right (None without a degree of freedom)."""
    n = np.asarray(lengths, dtype=float)
    a, c, chi2 = weighted_line(n**-k, ratios, errors)
    dof = len(lengths) - 2
    return {
        "a": a,
        "c": c,
        "chi2": chi2,
        "dof": dof,
        "p": float(scipy_stats.chi2.sf(chi2, dof)) if dof > 0 else None,
    }


def free_exponent(
    lengths: Sequence[float], ratios: Sequence[float], errors: Sequence[float]
) -> Optional[Dict[str, Any]]:
    """ratio = a + c n^(-k) with k free: the k of least chi-square over EXPONENTS and its
    95 % profile interval, the ks whose best chi-square lies within PROFILE_95 of the
    least. A bound that reaches the end of the searched range is None: the runs do not
    bound k on that side. Needs four lengths, one degree of freedom beyond a, c and k."""
    if len(lengths) < 4:
        return None
    fits = [lower_order_fit(lengths, ratios, errors, k) for k in EXPONENTS]
    chi2 = np.array([f["chi2"] for f in fits])
    best = int(np.argmin(chi2))
    inside = np.flatnonzero(chi2 <= chi2[best] + PROFILE_95)
    low, high = inside.min(), inside.max()
    dof = len(lengths) - 3
    return {
        "k": float(EXPONENTS[best]),
        "a": fits[best]["a"],
        "c": fits[best]["c"],
        "chi2": float(chi2[best]),
        "dof": dof,
        "p": float(scipy_stats.chi2.sf(chi2[best], dof)),
        "k_low": None if low == 0 else float(EXPONENTS[low]),
        "k_high": None if high == len(EXPONENTS) - 1 else float(EXPONENTS[high]),
    }


def local_slopes(
    lengths: Sequence[float], means: Sequence[float], errors: Sequence[float], level: float = 0.95
) -> List[Tuple[float, float, float, float, float]]:
    """The log-log slope between each two consecutive lengths, straight from their means,
    with a normal interval from the means' standard errors (the delta method: the standard
    error of log(mean) is that of the mean over the mean): (n1, n2, slope, low, high)."""
    z = float(scipy_stats.norm.ppf(0.5 + level / 2))
    slopes = []
    for (n1, m1, e1), (n2, m2, e2) in zip(
        zip(lengths, means, errors), zip(lengths[1:], means[1:], errors[1:])
    ):
        span = math.log(n2 / n1)
        slope = math.log(m2 / m1) / span
        half = z * math.hypot(e1 / m1, e2 / m2) / span
        slopes.append((n1, n2, slope, slope - half, slope + half))
    return slopes

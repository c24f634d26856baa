# SPDX-License-Identifier: GPL-3.0-or-later
"""Time-series models of the Worker's model builder, fitted with statsmodels: a series of one
value column over a date column, forecast as rows that continue the date column."""

import re
import warnings

import numpy as np
import pandas as pd

# Pandas offset aliases (the names older and newer pandas give) by the length of the turn
# each repeats in: a week of days, a day of hours, a year of weeks, months or quarters.
SEASONS = {"S": 60, "s": 60, "T": 60, "min": 60, "H": 24, "h": 24, "D": 7, "B": 5, "C": 5,
           "W": 52, "M": 12, "ME": 12, "MS": 12, "BM": 12, "BME": 12, "BMS": 12, "CBM": 12,
           "CBMS": 12, "SM": 24, "SMS": 24, "Q": 4, "QE": 4, "QS": 4, "BQ": 4, "BQE": 4,
           "BQS": 4, "A": 1, "AS": 1, "Y": 1, "YE": 1, "YS": 1, "BA": 1, "BAS": 1, "BY": 1,
           "BYE": 1, "BYS": 1}
_ALIAS = re.compile(r"^\s*(\d*)\s*([A-Za-z]+)(?:-[A-Za-z]+)?\s*$")
ALGORITHMS = ("ets", "arima", "theta", "naive", "snaive")


class ForecastError(Exception):
    pass


def _series(df, date_col, target, freq, log):
    if not date_col or date_col not in df.columns:
        raise ForecastError("The date column %r is not in the worksheet" % (date_col,))
    if not target or target not in df.columns:
        raise ForecastError("The target column %r is not in the worksheet" % (target,))
    dates = pd.to_datetime(df[date_col], errors="coerce")
    values = pd.to_numeric(df[target], errors="coerce")
    # A dated row with a blank value still marks its period: the frequency comes from every
    # date, and the blanks are filled in between.
    data = pd.DataFrame({"d": dates, "y": values}).dropna(subset=["d"])
    if data["y"].isna().all():
        raise ForecastError("The columns %s and %s hold no dated numbers" % (date_col, target))
    if data["d"].duplicated().any():
        log("Repeated dates in %s were averaged" % date_col)
    series = data.groupby("d")["y"].mean().sort_index()
    if freq is None:
        freq = pd.infer_freq(series.index) if len(series) >= 3 else None
        if freq is None:
            raise ForecastError("The dates of %s have no regular frequency; summarise the data "
                                "by time first" % date_col)
        log("Frequency %s inferred from the dates" % freq)
    try:
        series = series.asfreq(freq)
    except ValueError as e:
        raise ForecastError("The frequency %r does not fit the dates: %s" % (freq, e))
    if series.isna().any():
        series = series.interpolate(limit_direction="both")
    if len(series) < 4:
        raise ForecastError("A forecast needs at least 4 periods of data, not %d" % len(series))
    return series, freq


def season_of(freq):
    """The periods of `freq` in one turn of the calendar ("W-SAT": 52, "2H": 12); None when it
    has no shorter turn to repeat in or its multiple does not fill one exactly."""
    match = _ALIAS.match(str(freq)) if freq else None
    # The anchor ("-SAT", "-DEC") names where a period starts, not how many make a turn.
    turn = SEASONS.get(match.group(2)) if match else None
    times = int(match.group(1) or 1) if match else 0
    if not turn or times <= 0 or turn % times:
        return None
    period = turn // times
    return period if period > 1 else None


def _season(freq, n):
    period = season_of(freq)
    return period if period and n >= 2 * period + 2 else None


def _fit(code, series, season):
    from statsmodels.tsa.arima.model import ARIMA
    from statsmodels.tsa.holtwinters import ExponentialSmoothing
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if code == "ets":
            return ExponentialSmoothing(series, trend="add", seasonal="add" if season else None,
                                        seasonal_periods=season,
                                        initialization_method="estimated").fit()
        if code == "arima":
            return ARIMA(series, order=(1, 1, 1)).fit()
        if code == "theta":
            from statsmodels.tsa.forecasting.theta import ThetaModel
            return _Fitted(ThetaModel(series, period=season or 1,
                                      deseasonalize=bool(season)).fit(), series)
        if code == "naive":
            return _Naive(series)
        if code == "snaive":
            return _SeasonalNaive(series, season or 1)
    raise ForecastError("Unknown algorithm for time series models: %s" % code)


class _Naive:
    """The last value carried on: the baseline every other model has to beat."""

    def __init__(self, series):
        self.last = float(series.iloc[-1])
        self.fittedvalues = series.shift(1).bfill()

    def forecast(self, steps):
        return np.full(int(steps), self.last)


class _SeasonalNaive:
    """The last season repeated."""

    def __init__(self, series, season):
        self.season = max(1, int(season))
        self.last = np.asarray(series.iloc[-self.season:], dtype=float)
        self.fittedvalues = series.shift(self.season).bfill()

    def forecast(self, steps):
        reps = int(np.ceil(int(steps) / len(self.last)))
        return np.tile(self.last, reps)[:int(steps)]


class _Fitted:
    """A result without in-sample values of its own gets the series shifted by one."""

    def __init__(self, result, series):
        self.result = result
        self.fittedvalues = series.shift(1).bfill()

    def forecast(self, steps):
        return np.asarray(self.result.forecast(int(steps)), dtype=float)


class TimeSeriesModel:
    """A fitted model over a regular date index; predicts `horizon` periods past its data."""

    def __init__(self, fitted, date_col, target, freq, last_date, fitted_values):
        self.fitted = fitted
        self.date_col = date_col
        self.target = target
        self.freq = freq
        self.last_date = last_date
        self.fitted_values = fitted_values

    def future_dates(self, horizon):
        return pd.date_range(self.last_date, periods=int(horizon) + 1, freq=self.freq)[1:]

    def predict(self, horizon):
        horizon = int(horizon)
        if horizon <= 0:
            raise ForecastError("Future horizon is required for time series")
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return np.asarray(self.fitted.forecast(horizon), dtype=float)

    def forecast_frame(self, df, horizon, new_column):
        """`df` with the forecast appended as rows that continue its date column; its own rows
        get the model's fitted values in `new_column`."""
        values = self.predict(horizon)
        dates = self.future_dates(horizon)
        out = df.copy()
        known = pd.to_datetime(out[self.date_col], errors="coerce") \
            if self.date_col in out.columns else None
        if known is not None:
            fitted = pd.Series(self.fitted_values).reindex(known.values)
            out[new_column] = list(fitted.values)
        else:
            out[new_column] = np.nan
        if self.date_col in out.columns and pd.api.types.is_datetime64_any_dtype(out[self.date_col]):
            future = list(dates)
        else:
            fmt = "%Y-%m-%d" if all(d == d.normalize() for d in dates) else "%Y-%m-%d %H:%M:%S"
            future = [d.strftime(fmt) for d in dates]
        extra = pd.DataFrame({self.date_col: future, new_column: values})
        return pd.concat([out, extra], ignore_index=True)


def build(df, conf, log):
    """Fits every wanted algorithm on all but the last periods, keeps the one with the smallest
    mean absolute error on those periods and refits it on the whole series. Returns
    (model, code, score as that error, input columns, frequency)."""
    date_col = conf.get("time_feature")
    target = conf.get("target")
    freq = conf.get("time_frequency") or None
    series, freq = _series(df, date_col, target, freq, log)
    wanted = conf.get("limit_to_models") or list(ALGORITHMS)
    if isinstance(wanted, str):
        wanted = [w.strip() for w in wanted.split(",") if w.strip()]
    unknown = [w for w in wanted if w not in ALGORITHMS]
    if unknown:
        raise ForecastError("Unknown algorithms for time series models: %s" % ", ".join(unknown))
    hold = max(1, min(len(series) // 5, 30))
    train, test = series.iloc[:-hold], series.iloc[-hold:]
    best, best_err = None, None
    for code in wanted:
        log("Training %s" % code)
        try:
            fitted = _fit(code, train, _season(freq, len(train)))
            pred = np.asarray(fitted.forecast(hold), dtype=float)
        except Exception as e:  # a model that cannot fit this series is skipped, not fatal
            log("Skipped %s: %s" % (code, e))
            continue
        err = float(np.mean(np.abs(pred - test.values)))
        if not np.isfinite(err):
            log("Skipped %s: no finite forecast" % code)
            continue
        if best_err is None or err < best_err:
            best, best_err = code, err
    if best is None:
        raise ForecastError("No time series algorithm could be fitted on this data")
    log("MAE of %s on the last %d periods: %.6g" % (best, hold, best_err))
    log("Fitting the final model %s" % best)
    final = _fit(best, series, _season(freq, len(series)))
    fitted_values = pd.Series(np.asarray(final.fittedvalues, dtype=float), index=series.index)
    model = TimeSeriesModel(final, date_col, target, freq, series.index[-1], fitted_values)
    return model, best, best_err, [date_col], freq

# SPDX-License-Identifier: GPL-3.0-or-later
"""The season a forecast fits: every frequency pandas names has the number of its periods in
one turn of the calendar, and a weekly series with a yearly turn is forecast with it."""

import unittest

import numpy as np
import pandas as pd

from quorvancore import forecast


class SeasonTest(unittest.TestCase):
    def test_every_frequency_alias_has_its_calendar_season(self):
        # Periods in one turn: days in a week, working days in a week, hours in a day,
        # minutes in an hour, seconds in a minute, weeks, months and quarters in a year.
        cases = [
            ("D", 7), ("B", 5), ("H", 24), ("h", 24), ("T", 60), ("min", 60), ("S", 60),
            ("s", 60),
            ("W", 52), ("W-SUN", 52), ("W-MON", 52), ("W-SAT", 52), ("W-WED", 52),
            ("M", 12), ("ME", 12), ("MS", 12), ("BM", 12), ("BMS", 12),
            ("Q", 4), ("Q-DEC", 4), ("Q-MAR", 4), ("QS", 4), ("QS-JAN", 4), ("QS-OCT", 4),
            ("QE-DEC", 4), ("BQ-DEC", 4),
            # A year has no longer turn to repeat in.
            ("A", None), ("A-DEC", None), ("A-JUN", None), ("AS-JAN", None), ("Y", None),
            ("Y-DEC", None), ("YS-JAN", None), ("YE-DEC", None),
            # Multiples: a turn counted in the longer periods, when they fill it exactly.
            ("2W-SUN", 26), ("4W-SAT", 13), ("2H", 12), ("6H", 4), ("15T", 4), ("15min", 4),
            ("30S", 2), ("3M", 4), ("2MS", 6), ("2Q-DEC", 2), ("6M", 2), ("12M", None),
            ("5W", None), ("7min", None), ("1D", 7), ("1W-SAT", 52),
            # Not a frequency at all.
            ("", None), ("fortnightly", None), (None, None),
        ]
        for alias, season in cases:
            with self.subTest(alias=alias):
                self.assertEqual(forecast.season_of(alias), season)

    def test_a_short_series_fits_no_season(self):
        # Two whole turns and a little more are needed before a season is fitted.
        cases = [("W-SAT", 106, 52), ("W-SAT", 105, None), ("MS", 26, 12), ("MS", 25, None),
                 ("D", 16, 7), ("D", 15, None)]
        for alias, periods, season in cases:
            with self.subTest(alias=alias, periods=periods):
                self.assertEqual(forecast._season(alias, periods), season)


class Co2ForecastTest(unittest.TestCase):
    def test_weekly_co2_is_forecast_with_its_yearly_season(self):
        from statsmodels.datasets import co2
        data = co2.load_pandas().data["co2"]
        self.assertEqual(pd.infer_freq(data.index), "W-SAT")
        # The last eight years of weekly readings, as a worksheet holds them.
        recent = data.iloc[-8 * 52:]
        df = pd.DataFrame({"week": recent.index.strftime("%Y-%m-%d"), "co2": recent.values})
        lines = []
        model, code, score, inputs, freq = forecast.build(
            df, {"time_feature": "week", "target": "co2"}, lines.append)
        self.assertEqual(freq, "W-SAT")
        self.assertIn(code, ("ets", "theta", "snaive"))
        # The yearly swing is about 6 ppm; a forecast without the season misses by half that.
        self.assertLess(score, 1.5)
        # The chosen model, given no season, would do far worse on the same 30 weeks.
        train, test = model_series(df)
        plain = forecast._fit(code, train, None)
        plain_err = float(np.mean(np.abs(np.asarray(plain.forecast(30)) - test.values)))
        self.assertGreater(plain_err, 2 * score)
        self.assertEqual(inputs, ["week"])


def model_series(df):
    series, _ = forecast._series(df, "week", "co2", None, lambda _: None)
    return series.iloc[:-30], series.iloc[-30:]


if __name__ == "__main__":
    unittest.main()

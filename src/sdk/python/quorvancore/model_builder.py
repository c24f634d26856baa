# SPDX-License-Identifier: GPL-3.0-or-later
"""The Worker's model builder: fits scikit-learn estimators on a worksheet's frame, keeps the
best one in a folder under the home's models folder, and a small registry of those folders."""

import json
import os
import tempfile
import time

import joblib
import numpy as np
import pandas as pd

CONF_FILE = "model.json"
MODEL_FILE = "model.joblib"
LOG_FILE = "build.log"
REGISTRY_FILE = os.path.join(".quorvan", "model_registry.json")


class ModelBuildError(Exception):
    pass


def _estimators(kind):
    from sklearn import cluster, ensemble, linear_model, naive_bayes, neighbors, svm, tree
    if kind == "CLASSIFICATION":
        return {
            "lr": lambda: linear_model.LogisticRegression(max_iter=1000),
            "rf": lambda: ensemble.RandomForestClassifier(n_estimators=100, random_state=0),
            "et": lambda: ensemble.ExtraTreesClassifier(n_estimators=100, random_state=0),
            "gbc": lambda: ensemble.GradientBoostingClassifier(random_state=0),
            "dt": lambda: tree.DecisionTreeClassifier(random_state=0),
            "knn": lambda: neighbors.KNeighborsClassifier(),
            "nb": lambda: naive_bayes.GaussianNB(),
            "svm": lambda: svm.SVC(),
            "ridge": lambda: linear_model.RidgeClassifier(),
        }
    if kind == "REGRESSION":
        return {
            "lr": lambda: linear_model.LinearRegression(),
            "ridge": lambda: linear_model.Ridge(),
            "lasso": lambda: linear_model.Lasso(),
            "en": lambda: linear_model.ElasticNet(),
            "rf": lambda: ensemble.RandomForestRegressor(n_estimators=100, random_state=0),
            "et": lambda: ensemble.ExtraTreesRegressor(n_estimators=100, random_state=0),
            "gbr": lambda: ensemble.GradientBoostingRegressor(random_state=0),
            "dt": lambda: tree.DecisionTreeRegressor(random_state=0),
            "knn": lambda: neighbors.KNeighborsRegressor(),
            "huber": lambda: linear_model.HuberRegressor(max_iter=1000),
        }
    if kind == "CLUSTERING":
        return {
            "kmeans": lambda k: cluster.KMeans(n_clusters=k, n_init=10, random_state=0),
            "birch": lambda k: cluster.Birch(n_clusters=k),
            "hclust": lambda k: _NearestLabel(cluster.AgglomerativeClustering(n_clusters=k)),
            # These two find their own number of segments.
            "meanshift": lambda k: cluster.MeanShift(),
            "dbscan": lambda k: _NearestLabel(cluster.DBSCAN()),
        }
    if kind == "ANOMALY":
        return {
            "iforest": lambda: ensemble.IsolationForest(random_state=0),
            "lof": lambda: neighbors.LocalOutlierFactor(novelty=True),
            "svm": lambda: svm.OneClassSVM(),
        }
    raise ModelBuildError("Models of the kind %s are not available on this Worker" % kind)


class _NearestLabel:
    """A clusterer that cannot label new rows (hierarchical, DBSCAN) labels them as their nearest
    training row, so the model predicts like the others."""

    def __init__(self, clusterer):
        self.clusterer = clusterer

    def fit(self, x, y=None):
        from sklearn.neighbors import KNeighborsClassifier
        labels = self.clusterer.fit_predict(x)
        self.nearest = KNeighborsClassifier(n_neighbors=1).fit(x, labels)
        return self

    def predict(self, x):
        return self.nearest.predict(x)


def _kind(problem_type):
    text = str(problem_type or "").strip().upper().replace(" ", "_")
    if text.startswith("ANOMALY"):
        return "ANOMALY"
    return text


def _preprocessor(x):
    from sklearn.compose import ColumnTransformer
    from sklearn.impute import SimpleImputer
    from sklearn.pipeline import Pipeline
    from sklearn.preprocessing import OneHotEncoder, StandardScaler
    numeric = [c for c in x.columns if pd.api.types.is_numeric_dtype(x[c])
               and not pd.api.types.is_bool_dtype(x[c])]
    other = [c for c in x.columns if c not in numeric]
    parts = []
    if numeric:
        parts.append(("num", Pipeline([("impute", SimpleImputer()), ("scale", StandardScaler())]),
                      numeric))
    if other:
        parts.append(("cat", Pipeline([
            ("impute", SimpleImputer(strategy="most_frequent")),
            ("onehot", OneHotEncoder(handle_unknown="ignore"))]), other))
    return ColumnTransformer(parts, sparse_threshold=0)


class _Log:
    def __init__(self, path):
        self.path = path
        self.lines = []

    def __call__(self, message):
        line = "%s - %s" % (time.strftime("%H:%M:%S"), message)
        self.lines.append(line)
        with open(self.path, "a", encoding="utf-8") as f:
            f.write(line + "\n")


# Folds are shuffled with a fixed seed: rows often arrive sorted (by class, by date), and
# unshuffled folds then test each model on what it never saw; the seed keeps figures repeatable.
FOLD_SEED = 0
SETUP_KEYS = ("fold", "fold_strategy", "session_id")
TUNE_KEYS = ("n_iter", "custom_grid")


def _setup(conf, kind, rows):
    """The folds to score models on, from the setup parameters the user gave."""
    from sklearn.model_selection import KFold, StratifiedKFold
    params = conf.get("setup_params") or {}
    if not isinstance(params, dict):
        raise ModelBuildError("The setup parameters must be a dictionary")
    unknown = sorted(str(k) for k in params if k not in SETUP_KEYS)
    if unknown:
        raise ModelBuildError("Unknown setup parameters: %s (this Worker knows %s)"
                              % (", ".join(unknown), ", ".join(SETUP_KEYS)))
    folds = params.get("fold", 3 if rows >= 6 else 2)
    if isinstance(folds, bool) or not isinstance(folds, int) or not 2 <= folds <= rows:
        raise ModelBuildError("The setup parameter fold must be a whole number from 2 to %d"
                              % rows)
    seed = params.get("session_id", FOLD_SEED)
    if isinstance(seed, bool) or not isinstance(seed, int):
        raise ModelBuildError("The setup parameter session_id must be a whole number")
    strategy = str(params.get("fold_strategy") or
                   ("stratifiedkfold" if kind == "CLASSIFICATION" else "kfold")).lower()
    if strategy == "stratifiedkfold":
        if kind != "CLASSIFICATION":
            raise ModelBuildError("Stratified folds need classes; use fold_strategy kfold")
        return StratifiedKFold(n_splits=folds, shuffle=True, random_state=seed)
    if strategy == "kfold":
        return KFold(n_splits=folds, shuffle=True, random_state=seed)
    raise ModelBuildError("Unknown fold_strategy %r: use kfold or stratifiedkfold" % strategy)


def _tune_params(conf):
    params = conf.get("tune_params") or {}
    if not isinstance(params, dict):
        raise ModelBuildError("The tune parameters must be a dictionary")
    unknown = sorted(str(k) for k in params if k not in TUNE_KEYS)
    if unknown:
        raise ModelBuildError("Unknown tune parameters: %s (this Worker knows %s)"
                              % (", ".join(unknown), ", ".join(TUNE_KEYS)))
    if params and not isinstance(params.get("custom_grid"), dict):
        raise ModelBuildError("Tuning needs a custom_grid: a dictionary of parameter names "
                              "and lists of values to try")
    n_iter = params.get("n_iter", 10)
    if isinstance(n_iter, bool) or not isinstance(n_iter, int) or n_iter < 1:
        raise ModelBuildError("The tune parameter n_iter must be a whole number above 0")
    grid = {}
    for name, values in (params.get("custom_grid") or {}).items():
        grid["model__" + str(name)] = values if isinstance(values, list) else [values]
    return grid, n_iter


def _selector(kind, percent):
    """Keeps the given share of the prepared columns, ranked by their univariate score."""
    from sklearn.feature_selection import SelectPercentile, f_classif, f_regression
    if percent is None or kind not in ("CLASSIFICATION", "REGRESSION"):
        return None
    if isinstance(percent, bool) or not isinstance(percent, int) or not 0 < percent <= 100:
        raise ModelBuildError("The feature selection percent must be a whole number from 1 "
                              "to 100")
    return SelectPercentile(f_classif if kind == "CLASSIFICATION" else f_regression,
                            percentile=percent)


def _figure(kind):
    """The figure models of `kind` are compared on, as scikit-learn names its scorer; the
    stored score is accuracy for classes and the mean absolute error for numbers."""
    return "accuracy" if kind == "CLASSIFICATION" else "neg_mean_absolute_error"


def _fairness(conf, data, model, cv, target, kind, log):
    """The figure of each group of every sensitive column, from out-of-fold predictions."""
    from sklearn.metrics import accuracy_score, mean_absolute_error
    from sklearn.model_selection import cross_val_predict
    text = conf.get("sensitive_features") or ""
    columns = [c.strip() for c in str(text).split(",") if c.strip()]
    missing = [c for c in columns if c not in data.columns or c == target]
    if missing:
        raise ModelBuildError("The sensitive columns %s are not inputs of this model"
                              % ", ".join(missing))
    if not columns:
        return None
    x = data.drop(columns=[target])
    predicted = cross_val_predict(model, x, data[target], cv=cv)
    metric = accuracy_score if kind == "CLASSIFICATION" else mean_absolute_error
    name = "Accuracy" if kind == "CLASSIFICATION" else "MAE"
    out = {}
    for column in columns:
        groups = {}
        for value in data[column].astype(str).unique():
            rows = (data[column].astype(str) == value).to_numpy()
            figure = float(metric(data[target].to_numpy()[rows], predicted[rows]))
            groups[value] = {"rows": int(rows.sum()), name.lower(): figure}
            log("Fairness: %s of %s = %s over %d rows: %.6g"
                % (name, column, value, int(rows.sum()), figure))
        out[column] = groups
    return out


def build(df, conf, folder, log_path):
    """Builds the model `conf` describes from `df` into `folder` (made by the caller, empty),
    writing its progress to `log_path`. Returns the configuration with the worker's fields
    filled; raises ModelBuildError with a reason the user can act on."""
    from sklearn.model_selection import RandomizedSearchCV, cross_val_score
    from sklearn.pipeline import Pipeline
    conf = dict(conf)
    kind = _kind(conf.get("problem_type"))
    if "TIME" in kind:
        return _build_time_series(df, conf, folder, log_path)
    algos = _estimators(kind)
    wanted = conf.get("limit_to_models") or list(algos)
    if isinstance(wanted, str):
        wanted = [w.strip() for w in wanted.split(",") if w.strip()]
    unknown = [w for w in wanted if w not in algos]
    if unknown:
        raise ModelBuildError("Unknown algorithms for %s models: %s"
                              % (kind.lower(), ", ".join(map(str, unknown))))
    log = _Log(log_path)
    log("Reading data")
    target = conf.get("target")
    if kind in ("CLASSIFICATION", "REGRESSION"):
        if not target or target not in df.columns:
            raise ModelBuildError("The target column %r is not in the worksheet" % (target,))
        data = df[df[target].notna()]
    else:
        data = df
    size = conf.get("re_sample_size")
    if isinstance(size, int) and not isinstance(size, bool) and 0 < size < len(data):
        data = data.sample(n=size, random_state=0)
    if len(data) < 2:
        raise ModelBuildError("The worksheet has too few rows to build a model")
    x = data.drop(columns=[target]) if target in data.columns else data
    if x.shape[1] == 0:
        raise ModelBuildError("The worksheet has no column to learn from")
    scored = kind in ("CLASSIFICATION", "REGRESSION")
    if scored:
        cv = _setup(conf, kind, len(data))
        grid, n_iter = _tune_params(conf)
        selector = _selector(kind, conf.get("feature_selection_percent"))
    best, best_score, best_code = None, None, None
    for code in wanted:
        log("Training %s" % code)
        if kind == "CLUSTERING":
            k = conf.get("num_clusters") or 4
            model = Pipeline([("prep", _preprocessor(x)), ("model", algos[code](int(k)))])
            model.fit(x)
            score = None
            best, best_code = model, code
            break
        steps = [("prep", _preprocessor(x))]
        if kind != "ANOMALY" and selector is not None:
            steps.append(("select", selector))
        model = Pipeline(steps + [("model", algos[code]())])
        if kind == "ANOMALY":
            model.fit(x)
            best, best_code = model, code
            break
        y = data[target]
        try:
            score = float(np.mean(cross_val_score(model, x, y, cv=cv, scoring=_figure(kind))))
        except ValueError as e:
            log("Skipped %s: %s" % (code, e))
            continue
        log("%s of %s over %d folds: %.6g" % ("Accuracy" if kind == "CLASSIFICATION" else "MAE",
                                             code, cv.get_n_splits(), abs(score)))
        if best_score is None or score > best_score:
            best, best_score, best_code = model, score, code
    if best is None:
        raise ModelBuildError("No algorithm could be trained on this data")
    if scored and grid:
        log("Tuning %s" % best_code)
        try:
            combos = int(np.prod([len(v) for v in grid.values()]))
            search = RandomizedSearchCV(best, grid, n_iter=min(n_iter, combos), cv=cv,
                                        scoring=_figure(kind), random_state=FOLD_SEED)
            search.fit(x, data[target])
        except ValueError as e:
            raise ModelBuildError("Could not tune %s with these parameters: %s"
                                  % (best_code, e))
        log("Tuned %s: %s" % (best_code, search.best_params_))
        if search.best_score_ > best_score:
            best, best_score = search.best_estimator_, float(search.best_score_)
    if scored:
        fairness = _fairness(conf, data, best, cv, target, kind, log)
        if fairness is not None:
            conf["fairness"] = fairness
    log("Fitting the final model %s" % best_code)
    if scored:
        best.fit(x, data[target])
    # The error is kept as the positive figure its name says.
    if kind == "REGRESSION" and best_score is not None:
        best_score = -best_score
    return _finish(conf, folder, log, best, best_code, best_score, x)


def _finish(conf, folder, log, model, code, score, x, time_frequency=None):
    joblib.dump(model, os.path.join(folder, MODEL_FILE))
    inputs = [{"name": str(c), "type": str(x[c].dtype)} for c in x.columns]
    conf.update({
        "final_model": code,
        "score": score,
        "input_columns": [str(c) for c in x.columns],
        "model_signature_json": json.dumps({"inputs": json.dumps(inputs)}),
        "short_model_name": os.path.basename(os.path.dirname(folder)),
        "version_name": os.path.basename(folder),
        "errors": "",
        "percent_complete": 100,
        "state": "COMPLETED",
    })
    if time_frequency:
        conf["time_frequency"] = time_frequency
    log("Completed")
    conf["summary"] = "\n".join(log.lines)
    with open(os.path.join(folder, CONF_FILE), "w", encoding="utf-8") as f:
        json.dump(conf, f)
    return conf


def _build_time_series(df, conf, folder, log_path):
    from quorvancore import forecast
    log = _Log(log_path)
    log("Reading data")
    try:
        model, code, score, inputs, freq = forecast.build(df, conf, log)
    except forecast.ForecastError as e:
        raise ModelBuildError(str(e))
    return _finish(conf, folder, log, model, code, score, df[inputs], freq)


def register(home, model_dir_real, model_dir_virtual):
    """Adds a built model folder to the Worker's registry; a folder already there gets a new
    version. Returns (name, version)."""
    conf_path = os.path.join(model_dir_real, CONF_FILE)
    if not os.path.isfile(os.path.join(model_dir_real, MODEL_FILE)) or \
            not os.path.isfile(conf_path):
        raise ModelBuildError("No built model in %s" % model_dir_virtual)
    with open(conf_path, encoding="utf-8") as f:
        conf = json.load(f)
    name = conf.get("model_name") or os.path.basename(os.path.dirname(model_dir_real))
    path = os.path.join(home, REGISTRY_FILE)
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    registry = {"version": 1, "models": {}}
    if os.path.isfile(path):
        with open(path, encoding="utf-8") as f:
            registry = json.load(f)
    versions = registry.setdefault("models", {}).setdefault(name, [])
    number = len(versions) + 1
    versions.append({"version": number, "model_dir": model_dir_virtual,
                     "registered_at": time.time()})
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(path))
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        json.dump(registry, f)
    os.replace(tmp, path)
    return name, number

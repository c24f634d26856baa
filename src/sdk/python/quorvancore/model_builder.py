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


def build(df, conf, folder, log_path):
    """Builds the model `conf` describes from `df` into `folder` (made by the caller, empty),
    writing its progress to `log_path`. Returns the configuration with the worker's fields
    filled; raises ModelBuildError with a reason the user can act on."""
    from sklearn.model_selection import cross_val_score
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
        model = Pipeline([("prep", _preprocessor(x)), ("model", algos[code]())])
        if kind == "ANOMALY":
            model.fit(x)
            best, best_code = model, code
            break
        y = data[target]
        folds = 3 if len(data) >= 6 else 2
        try:
            score = float(np.mean(cross_val_score(model, x, y, cv=folds)))
        except ValueError as e:
            log("Skipped %s: %s" % (code, e))
            continue
        if best_score is None or score > best_score:
            best, best_score, best_code = model, score, code
    if best is None:
        raise ModelBuildError("No algorithm could be trained on this data")
    log("Fitting the final model %s" % best_code)
    if kind in ("CLASSIFICATION", "REGRESSION"):
        best.fit(x, data[target])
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

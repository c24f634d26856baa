# SPDX-License-Identifier: GPL-3.0-or-later
"""Reads a model.joblib file with an unpickler that resolves only the exact (module, name)
pairs the models this system builds are made of: the classifiers, regressions, clusterings,
anomaly detectors and forecasts of the model builder, their pipelines and the numpy, pandas,
scipy and statsmodels objects they hold. Every other global is refused, and so is every dotted
name (pickle resolves "a.b" as an attribute path, which reaches any module a package imports).

The list was made by pickling each model the builder makes, on Debian's packages, and writing
down every global the files name. The model host and a Worker's Predict step both load through
load_bytes/load_file.
"""

import io
import pickle

# module -> the names in it a model file may refer to.
ALLOWED = {
    '_codecs': ('encode',),
    'builtins': ('complex', 'slice'),
    'datetime': ('timedelta',),
    'joblib.numpy_pickle': ('NumpyArrayWrapper',),
    'numpy': ('dtype', 'float64', 'ndarray'),
    'numpy.core.multiarray': ('_reconstruct', 'scalar'),
    'numpy.random._pickle': ('__bit_generator_ctor', '__randomstate_ctor'),
    'pandas._libs.arrays': ('__pyx_unpickle_NDArrayBacked',),
    'pandas._libs.internals': ('_unpickle_block',),
    'pandas._libs.tslibs.offsets': ('BusinessDay', 'Day', 'Hour', 'Minute', 'MonthBegin',
                                    'MonthEnd', 'QuarterBegin', 'QuarterEnd', 'Second', 'Week',
                                    'YearBegin', 'YearEnd'),
    'pandas._libs.tslibs.timestamps': ('_unpickle_timestamp',),
    'pandas.core.arrays.datetimes': ('DatetimeArray',),
    'pandas.core.frame': ('DataFrame',),
    'pandas.core.indexes.base': ('Index', '_new_Index'),
    'pandas.core.indexes.datetimes': ('DatetimeIndex', '_new_DatetimeIndex'),
    'pandas.core.indexes.multi': ('MultiIndex',),
    'pandas.core.internals.managers': ('BlockManager', 'SingleBlockManager'),
    'pandas.core.series': ('Series',),
    'quorvancore.forecast': ('TimeSeriesModel', '_Fitted', '_Naive', '_SeasonalNaive'),
    'quorvancore.model_builder': ('_NearestLabel',),
    'scipy.optimize._optimize': ('OptimizeResult',),
    'sklearn.cluster._agglomerative': ('AgglomerativeClustering',),
    'sklearn.cluster._birch': ('Birch', '_CFNode', '_CFSubcluster'),
    'sklearn.cluster._dbscan': ('DBSCAN',),
    'sklearn.cluster._kmeans': ('KMeans',),
    'sklearn.cluster._mean_shift': ('MeanShift',),
    'sklearn.compose._column_transformer': ('ColumnTransformer',),
    'sklearn.dummy': ('DummyClassifier', 'DummyRegressor'),
    'sklearn.ensemble._forest': ('ExtraTreesClassifier', 'ExtraTreesRegressor',
                                 'RandomForestClassifier', 'RandomForestRegressor'),
    'sklearn.ensemble._gb': ('GradientBoostingClassifier', 'GradientBoostingRegressor'),
    'sklearn.ensemble._gb_losses': ('BinomialDeviance', 'LeastSquaresError',
                                    'MultinomialDeviance'),
    'sklearn.ensemble._iforest': ('IsolationForest',),
    'sklearn.feature_selection._univariate_selection': ('SelectPercentile', 'f_classif',
                                                         'f_regression'),
    'sklearn.impute._base': ('SimpleImputer',),
    'sklearn.linear_model._base': ('LinearRegression',),
    'sklearn.linear_model._coordinate_descent': ('ElasticNet', 'Lasso'),
    'sklearn.linear_model._huber': ('HuberRegressor',),
    'sklearn.linear_model._logistic': ('LogisticRegression',),
    'sklearn.linear_model._ridge': ('Ridge', 'RidgeClassifier'),
    'sklearn.metrics._dist_metrics': ('EuclideanDistance', 'newObj'),
    'sklearn.naive_bayes': ('GaussianNB',),
    'sklearn.neighbors._classification': ('KNeighborsClassifier',),
    'sklearn.neighbors._kd_tree': ('KDTree', 'newObj'),
    'sklearn.neighbors._lof': ('LocalOutlierFactor',),
    'sklearn.neighbors._regression': ('KNeighborsRegressor',),
    'sklearn.pipeline': ('Pipeline',),
    'sklearn.preprocessing._data': ('StandardScaler',),
    'sklearn.preprocessing._encoders': ('OneHotEncoder',),
    'sklearn.preprocessing._label': ('LabelBinarizer',),
    'sklearn.svm._classes': ('OneClassSVM', 'SVC'),
    'sklearn.tree._classes': ('DecisionTreeClassifier', 'DecisionTreeRegressor',
                              'ExtraTreeClassifier', 'ExtraTreeRegressor'),
    'sklearn.tree._tree': ('Tree',),
    'statsmodels.base.data': ('PandasData',),
    'statsmodels.base.model': ('LikelihoodModelResults',),
    'statsmodels.tools.tools': ('Bunch',),
    'statsmodels.tsa.arima.model': ('ARIMA', 'ARIMAResults', 'ARIMAResultsWrapper'),
    'statsmodels.tsa.arima.params': ('SARIMAXParams',),
    'statsmodels.tsa.arima.specification': ('SARIMAXSpecification',),
    'statsmodels.tsa.base.tsa_model': ('TimeSeriesModel',),
    'statsmodels.tsa.forecasting.theta': ('ThetaModel', 'ThetaModelResults'),
    'statsmodels.tsa.holtwinters.model': ('ExponentialSmoothing',),
    'statsmodels.tsa.holtwinters.results': ('HoltWintersResults', 'HoltWintersResultsWrapper'),
    'statsmodels.tsa.statespace._initialization': ('cInitialization', 'dInitialization',
                                                   'sInitialization', 'zInitialization'),
    'statsmodels.tsa.statespace._kalman_filter': ('cKalmanFilter', 'dKalmanFilter',
                                                  'sKalmanFilter', 'zKalmanFilter'),
    'statsmodels.tsa.statespace._kalman_smoother': ('cKalmanSmoother', 'dKalmanSmoother',
                                                    'sKalmanSmoother', 'zKalmanSmoother'),
    'statsmodels.tsa.statespace._representation': ('cStatespace', 'dStatespace', 'sStatespace',
                                                   'zStatespace'),
    'statsmodels.tsa.statespace._simulation_smoother': ('cSimulationSmoother',
                                                        'dSimulationSmoother',
                                                        'sSimulationSmoother',
                                                        'zSimulationSmoother'),
    'statsmodels.tsa.statespace.initialization': ('Initialization',),
    'statsmodels.tsa.statespace.kalman_smoother': ('SmootherResults',),
    'statsmodels.tsa.statespace.simulation_smoother': ('SimulationSmoothResults',
                                                       'SimulationSmoother'),
    'types': ('SimpleNamespace',),
}

ALLOWED_PAIRS = frozenset((m, n) for m, names in ALLOWED.items() for n in names)


class ModelRefused(Exception):
    """The model file refers to something a model may not use; str() is the sentence."""


class ModelUnreadable(ModelRefused):
    """The model file is gone, damaged or no model file at all; str() is the sentence."""


UNREADABLE = "The model file could not be read: it is damaged or is not a model file"


def check_global(module, name):
    if (module, name) in ALLOWED_PAIRS and "." not in name:
        return
    raise ModelRefused("The model file was refused: it refers to %s.%s, which a model may "
                       "not use" % (module, name))


class _GuardedUnpickler(pickle.Unpickler):
    """The arrays of Python objects joblib writes as plain pickles beside its own."""

    def find_class(self, module, name):
        check_global(module, name)
        return super().find_class(module, name)


# zlib, the strongest ratio of joblib's compressors on repeated bytes, stays below this.
_MAX_EXPANSION = 1100


def _too_large():
    return ModelRefused("The model file was refused: an array in it is larger than the file "
                        "could hold")


def _nbytes(np, shape, dtype):
    """The bytes an array of that shape and type takes; ModelRefused when not a shape."""
    if isinstance(shape, int):
        shape = (shape,)
    if not isinstance(shape, (tuple, list)) or not all(isinstance(n, int) for n in shape):
        raise ModelRefused("The model file was refused: an array in it has no valid shape")
    try:
        itemsize = np.dtype(dtype).itemsize if dtype is not None else 8
    except TypeError:
        raise ModelRefused("The model file was refused: an array in it has no valid data type")
    total = max(itemsize, 1)
    for n in shape:
        if n < 0:
            raise ModelRefused("The model file was refused: an array in it has no valid shape")
        total *= n
    return total


def _unpickler_class(budget):
    """The unpickler for a file whose arrays may hold at most `budget` bytes each: data that
    is in the file, never a size the file only names."""
    import numpy as np
    from joblib import numpy_pickle as jnp

    def checked_reconstruct(subtype, shape, dtype):
        if _nbytes(np, shape, dtype) > budget:
            raise _too_large()
        return np.core.multiarray._reconstruct(subtype, shape, dtype)

    def check_made(func, args, kwargs=None):
        # ndarray(shape, dtype) and ndarray.__new__ fill what they make from nothing.
        if isinstance(func, type) and issubclass(func, np.ndarray):
            shape = args[0] if args else (kwargs or {}).get("shape", ())
            dtype = args[1] if len(args) > 1 else (kwargs or {}).get("dtype", float)
            if _nbytes(np, shape, dtype) > budget:
                raise _too_large()

    class GuardedNumpyUnpickler(jnp.NumpyUnpickler):
        dispatch = jnp.NumpyUnpickler.dispatch.copy()

        def find_class(self, module, name):
            check_global(module, name)
            if (module, name) == ("numpy.core.multiarray", "_reconstruct"):
                return checked_reconstruct
            return super().find_class(module, name)

        def load_reduce(self):
            check_made(self.stack[-2], self.stack[-1])
            pickle._Unpickler.load_reduce(self)

        def load_newobj(self):
            check_made(self.stack[-2], self.stack[-1])
            pickle._Unpickler.load_newobj(self)

        def load_newobj_ex(self):
            check_made(self.stack[-3], self.stack[-2], self.stack[-1])
            pickle._Unpickler.load_newobj_ex(self)

        dispatch[pickle.REDUCE[0]] = load_reduce
        dispatch[pickle.NEWOBJ[0]] = load_newobj
        dispatch[pickle.NEWOBJ_EX[0]] = load_newobj_ex

        def load_build(self):
            pickle._Unpickler.load_build(self)
            wrapper = self.stack[-1]
            if not isinstance(wrapper, jnp.NumpyArrayWrapper):
                return
            self.stack.pop()
            dtype = getattr(wrapper, "dtype", None)
            if not isinstance(dtype, self.np.dtype):
                raise ModelRefused("The model file was refused: an array in it has no "
                                   "valid data type")
            if dtype.hasobject:
                # joblib reads these with an unchecked unpickler; this one checks them too.
                array = _GuardedUnpickler(self.file_handle).load()
                if not isinstance(array, self.np.ndarray):
                    raise ModelRefused("The model file was refused: an array in it is not "
                                       "an array")
            else:
                if _nbytes(self.np, tuple(int(n) for n in wrapper.shape), dtype) > budget:
                    raise _too_large()
                array = wrapper.read_array(self)
            self.stack.append(array)

        dispatch[pickle.BUILD[0]] = load_build

    return GuardedNumpyUnpickler


def load_bytes(data):
    """The model a model.joblib file's bytes hold; ModelRefused when it names a global
    outside the list, holds an array larger than the file could hold or a tree that would
    send a prediction outside its arrays; other exceptions when the file is damaged."""
    from joblib.numpy_pickle_utils import _detect_compressor, _read_fileobject

    raw = io.BytesIO(data)
    budget = len(data) * (1 if _detect_compressor(raw) == "not-compressed" else _MAX_EXPANSION)
    try:
        with _read_fileobject(raw, "", None) as fobj:
            if isinstance(fobj, str):
                raise ModelRefused("The model file is in a format too old to load")
            model = _unpickler_class(budget)("", fobj, mmap_mode=None).load()
    except (ModelRefused, MemoryError):
        raise
    except Exception:  # bytes that are no pickle fail in any way (KeyError for a zero byte)
        raise ModelUnreadable(UNREADABLE) from None
    check_model(model)
    return model


def _bad_tree(why):
    return ModelRefused("The model file was refused: a tree in it %s" % why)


def _check_decision_tree(np, tree):
    state = tree.__getstate__()
    nodes, values = state["nodes"], state["values"]
    count = int(state["node_count"])
    if len(nodes) != count or values.shape[0] != count or count < 1:
        raise _bad_tree("has arrays of another size than its node count")
    ids = np.arange(count)
    left, right, feature = nodes["left_child"], nodes["right_child"], nodes["feature"]
    leaf = left == -1
    # A grown tree numbers each child after its parent, which also keeps it free of cycles.
    if not np.array_equal(leaf, right == -1):
        raise _bad_tree("has a node with one child")
    inner = ~leaf
    if np.any((left[inner] <= ids[inner]) | (left[inner] >= count) |
              (right[inner] <= ids[inner]) | (right[inner] >= count)):
        raise _bad_tree("points to a node outside it or back to an earlier one")
    children = np.concatenate([left[inner], right[inner]])
    if len(np.unique(children)) != len(children) or np.any(children == 0):
        raise _bad_tree("reaches one node twice")
    if np.any((feature[inner] < 0) | (feature[inner] >= int(tree.n_features))):
        raise _bad_tree("splits on a column the model does not have")


def _check_kd_tree(np, tree):
    state = tree.__getstate__()
    data, idx, node_data, bounds, n_nodes = state[0], state[1], state[2], state[3], state[6]
    n = data.shape[0]
    if (idx.shape != (n,) or node_data.shape != (n_nodes,) or
            bounds.shape != (2, n_nodes) + data.shape[1:] or n_nodes < 1):
        raise _bad_tree("has arrays of another size than its nodes")
    if n and (idx.min() < 0 or idx.max() >= n):
        raise _bad_tree("points to a row outside it")
    start, end = node_data["idx_start"], node_data["idx_end"]
    if np.any((start < 0) | (start > end) | (end > n)):
        raise _bad_tree("points to a row outside it")
    inner = np.flatnonzero(node_data["is_leaf"] == 0)
    if np.any(2 * inner + 2 >= n_nodes):
        raise _bad_tree("points to a node outside it")


def check_model(model):
    """Refuses a loaded model whose trees would make a prediction read or loop outside them."""
    import numpy as np
    from sklearn.neighbors._kd_tree import KDTree
    from sklearn.tree._tree import Tree

    seen = set()
    todo = [model]
    while todo:
        obj = todo.pop()
        if id(obj) in seen or isinstance(obj, (str, bytes, int, float, bool, type(None))):
            continue
        seen.add(id(obj))
        if isinstance(obj, Tree):
            _check_decision_tree(np, obj)
        elif isinstance(obj, KDTree):
            _check_kd_tree(np, obj)
        elif isinstance(obj, np.ndarray):
            if obj.dtype.hasobject:
                todo.extend(obj.ravel())
        elif isinstance(obj, dict):
            todo.extend(obj.values())
        elif isinstance(obj, (list, tuple, set, frozenset)):
            todo.extend(obj)
        elif hasattr(obj, "__dict__"):
            todo.extend(vars(obj).values())


def _cannot_start_a_pickle(head):
    """Whether a file's first bytes are neither a compressed stream nor a pickle's first
    instruction, so nothing more of it needs reading."""
    import pickletools
    from joblib.numpy_pickle_utils import _detect_compressor

    if not head or _detect_compressor(io.BytesIO(head)) != "not-compressed":
        return False
    return chr(head[0]) not in {op.code for op in pickletools.opcodes}


def load_file(path):
    try:
        with open(path, "rb") as f:
            if _cannot_start_a_pickle(f.read(16)):
                raise ModelUnreadable(UNREADABLE)
            f.seek(0)
            data = f.read()
    except FileNotFoundError:
        raise ModelUnreadable("The model file is no longer there: it was removed or moved "
                              "after the step began") from None
    except IsADirectoryError:
        raise ModelUnreadable("The model file is a folder, not a model file") from None
    except OSError as e:
        raise ModelUnreadable("The model file could not be opened: %s"
                              % (e.strerror or "it cannot be read")) from None
    return load_bytes(data)

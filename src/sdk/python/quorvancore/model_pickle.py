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


def _unpickler_class():
    from joblib import numpy_pickle as jnp

    class GuardedNumpyUnpickler(jnp.NumpyUnpickler):
        dispatch = jnp.NumpyUnpickler.dispatch.copy()

        def find_class(self, module, name):
            check_global(module, name)
            return super().find_class(module, name)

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
                array = wrapper.read_array(self)
            self.stack.append(array)

        dispatch[pickle.BUILD[0]] = load_build

    return GuardedNumpyUnpickler


def load_bytes(data):
    """The model a model.joblib file's bytes hold; ModelRefused when it names a global
    outside the list, other exceptions when the file is damaged."""
    from joblib.numpy_pickle_utils import _read_fileobject

    with _read_fileobject(io.BytesIO(data), "", None) as fobj:
        if isinstance(fobj, str):
            raise ModelRefused("The model file is in a format too old to load")
        return _unpickler_class()("", fobj, mmap_mode=None).load()


def load_file(path):
    with open(path, "rb") as f:
        return load_bytes(f.read())

# SPDX-License-Identifier: GPL-3.0-or-later
"""The engine's Parquet module (``_qvn_parquet``), or None where it is not installed, and the
error it raises. The reader (parquet) and its note of pandas types (parquet_note) both raise
ParquetError, so it lives below both of them.
"""
try:
    from . import _qvn_parquet as ext
except ImportError:  # carried outside the package: the installed package's module
    try:
        from quorvancore import _qvn_parquet as ext
    except ImportError:
        ext = None

ParquetError = ext.ParquetError if ext is not None else ValueError

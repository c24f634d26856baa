# A snippet is the last function of this file; it takes the data frame `df` first and returns
# the changed frame. Save it in the snippet folder (a sub-folder makes a category).

SNIPPET = {
    "name_for_users": "My snippet",
    "params": {
        "column_name": {"label_text": "Column", "is_column": True,
                        "docs": "The column to change"},
    },
}


def my_snippet(df, column_name: str, factor: float = 1.0):
    """Multiplies a column by a factor.

    Describe here what the snippet does and what each parameter means.
    """
    df[column_name] = df[column_name] * factor
    return df


def qvn_test_snippet(df):
    return my_snippet(df=df, column_name=df.columns[0])

def fill_missing_with_median(df, column_name: str):
    """Fill the missing values of a numeric column with the column's median."""
    df[column_name] = df[column_name].fillna(df[column_name].median())
    return df

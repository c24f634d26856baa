def add_row_number(df, new_column_name: str = "row_number"):
    """Add a column that numbers the rows from 1 in their current order."""
    df[new_column_name] = range(1, len(df) + 1)
    return df

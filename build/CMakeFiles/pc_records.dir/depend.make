# Empty dependencies file for pc_records.
# This may be replaced when dependencies are built.

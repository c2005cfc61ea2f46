# Empty compiler generated dependencies file for pc_lists.
# This may be replaced when dependencies are built.

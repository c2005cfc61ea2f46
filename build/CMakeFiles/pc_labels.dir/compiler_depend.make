# Empty compiler generated dependencies file for pc_labels.
# This may be replaced when dependencies are built.

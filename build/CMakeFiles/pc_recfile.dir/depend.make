# Empty dependencies file for pc_recfile.
# This may be replaced when dependencies are built.

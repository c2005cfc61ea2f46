# Empty compiler generated dependencies file for pc_shell.
# This may be replaced when dependencies are built.

# Empty dependencies file for pc_tty.
# This may be replaced when dependencies are built.

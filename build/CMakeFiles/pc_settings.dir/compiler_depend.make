# Empty compiler generated dependencies file for pc_settings.
# This may be replaced when dependencies are built.

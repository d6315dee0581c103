# The Windows program's own tests under Wine.

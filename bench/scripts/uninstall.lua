-- Uninstall script of the benchmark installer: carried and written out, never run by the benchmark.
function QELSE_OnUninstall() end

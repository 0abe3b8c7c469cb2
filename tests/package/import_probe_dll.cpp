// Exports the function whose result 42 lets the probe program exit with status 0.
__declspec(dllexport) int lumivane_import_probe() { return 42; }

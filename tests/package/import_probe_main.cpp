// A program that needs a DLL of its own, for the test of the package import check.
int lumivane_import_probe();
int main() { return lumivane_import_probe() == 42 ? 0 : 1; }

// Compiles the precompiled header that the programs reuse.
int main() { return 0; }

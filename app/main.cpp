// Placeholder entry; the run sequence replaces it.
int main() { return 0; }

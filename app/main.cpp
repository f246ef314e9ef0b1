// Placeholder entry point of the skeleton; replaced by the start-up code.
int main() { return 1; }

// Only the precompiled header of a family of test programs is made from this program.
int main() { return 0; }

// Entry point of the quorl command-line calculator.
int main() { return 0; }
